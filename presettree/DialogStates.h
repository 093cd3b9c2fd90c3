// State nodes of the editor's windows and dialogs: plain nodes that own and register the
// parameters the windows' controls bind to, each from its table. Their types and defaults come
// from the metadata; the controls find them by key.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

// Gives each window or dialog its own node class over a thin shared base, with the same three
// parts in each: an enum of list positions, parameter members held by value, and a static table of
// rows. Members are grouped by parameter class, so their declaration order need not follow the
// enum; code that wants a position must take it from the enum. The row template is only declared
// here, which is enough for static arrays of unknown size; whoever defines a table needs the full
// template. Adding a parameter means touching enum, members and table together.
template <class Owner>
struct SParameterRow;

// What the state nodes share: a node of the "other" category of its chunk type.
class CStateNodeChunkInstance : public CChunkInstance
{
public:
    // Takes the chunk type as an argument and there is no default constructor, so each derived
    // class has to pass its own type up; the category is the same for all and is not asked for.
    CStateNodeChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                            const char* key, const char* name, const char* shortName, int layerIndex);
};

// The state of the main window; positions named after the keys.
class CMainDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    // Positions count up from 0 without gaps, so inserting a key in the middle moves each later
    // one; kParameterCount has to stay last to equal the number of keys.
    enum
    {
        kPlst = 0, kPcmb, kPrcm, kPlod, kPsav, kPpre, kPnex, kPnew, kUndo, kRedo, kPbcf, kPbsf, kPbtf, kPbaf, kPbbf,
        kPbtp, kPupl, kPani, kPopm, kTool, kUsrn, kUsre, kUsrs, kUsrr, kDlgc, kNewl, kSert, kSerb, kCleb, kAtrt, kAtrb,
        kStyt, kStyb, kKybd, kModw, kPbnd, kVuml, kVumr, kLcpu, kLvoi, kLpat, kPflt, kPrde, kPrim, kPrpr, kPrnp, kPrau,
        kPrbt, kPrsc, kPrdt, kPrls, kPtag, kPtaf, kPrnm, kPplt, kPtyp, kPbpa, kMmmm, kMmne, kMmpr, kMmzf, kMmzs, kMmzt,
        kCtab, kFxpg, kPgrp, kCtuw, kCtuf, kCtut, kCtuy, kCtus, kSnlt, kCtxm, kLrnd, kScpr, kHprl, kPbpf, kPprd, kBtab,
        kStab, kDfat, kPlay, kRec, kPvtx, kPulb, kFavb, kHidb, kPaty, kAddp, kDelp, kPalt, kPadf, kPauf, kPapf, kSpdf,
        kSpuf, kSppf, kPbur, kRbas, kBaem, kSnlb, kRdsc, kPdfl, kPpls, kPlls, kPpbt, kCpbt, kCpls, kCpde,
        kParameterCount
    };

    // Leaves out the chunk type that the base constructor wants, so the definition has to supply
    // it; shortName may be left null and layerIndex defaults to 0.
    CMainDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    // While the base constructor runs, a virtual call does not reach this override, and the
    // members below do not exist yet; registration can start only once they are constructed.
    void RegisterParameters() override;

private:
    // The plain parameters follow the enum but skip the positions held by other classes: m_redo is
    // position 9 and the next member, m_pbtp, is 15, since 10 to 14 are the strings m_pbcf to
    // m_pbbf.
    CParameter m_plst, m_pcmb, m_prcm, m_plod, m_psav, m_ppre, m_pnex, m_pnew, m_undo, m_redo, m_pbtp, m_pupl, m_pani,
               m_popm, m_tool, m_usrr, m_dlgc, m_newl, m_serb, m_cleb, m_atrb, m_styb, m_kybd, m_modw, m_pbnd, m_vuml,
               m_vumr, m_pflt, m_prim, m_prbt, m_prsc, m_prls, m_ptaf, m_pplt, m_ptyp, m_pbpa, m_mmmm, m_mmne, m_mmpr,
               m_mmzf, m_mmzs, m_ctab, m_fxpg, m_pgrp, m_ctuw, m_ctuf, m_ctut, m_ctuy, m_ctus, m_snlt, m_ctxm, m_lrnd,
               m_scpr, m_hprl, m_pbpf, m_btab, m_stab, m_play, m_rec, m_favb, m_hidb, m_paty, m_addp, m_delp, m_palt,
               m_spdf, m_spuf, m_sppf, m_pbur, m_rbas, m_baem, m_snlb, m_rdsc, m_pdfl, m_ppls, m_plls, m_ppbt, m_cpbt,
               m_cpls;
    CStringParameter m_pbcf, m_pbsf, m_pbtf, m_pbaf, m_pbbf, m_usrn, m_usre, m_usrs, m_sert, m_atrt, m_styt, m_lcpu,
                     m_lvoi, m_lpat, m_prde, m_prpr, m_prnp, m_prau, m_prdt, m_ptag, m_prnm, m_pprd, m_dfat, m_pvtx,
                     m_pulb, m_padf, m_pauf, m_papf, m_cpde;
    // The one member of this class; its position, kMmzt, lies between kMmzs and kCtab, although it
    // is declared last.
    CModulationTargetParameter m_mmzt;
    // One table serves all nodes of the class, so its rows can name members but hold no state of a
    // single node.
    static const SParameterRow<CMainDialogChunkInstance> kParameterRows[];
};

// The state of the file dialog; positions named after the keys.
class CFileDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        kNb = 0, kAb, kCb, kFd, kFl, kFt, kParameterCount
    };

    CFileDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_nb, m_ab, m_cb, m_fd, m_fl;
    // A string here, while the import dialog's member of the same name is a plain parameter, so
    // code shared between the two cannot treat them alike.
    CStringParameter m_ft;
    static const SParameterRow<CFileDialogChunkInstance> kParameterRows[];
};

// The state of the import dialog; positions named after the keys.
class CImportDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // kCb is 2 here as in the file dialog, but kFt is 3 rather than 5: positions hold only
        // within their own class.
        kNf = 0, kIb, kCb, kFt, kParameterCount
    };

    CImportDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_nf, m_ib, m_cb, m_ft;
    static const SParameterRow<CImportDialogChunkInstance> kParameterRows[];
};

// The state of the MIDI banks dialog; positions named after the keys.
class CMidiBanksDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        kBl = 0, kPl, kPu, kPd, kDp, kBn, kBu, kBd, kDb, kSb, kParameterCount
    };

    CMidiBanksDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_bl, m_pl, m_pu, m_pd, m_dp, m_bu, m_bd, m_db, m_sb;
    // Declared last, but its position kBn is 5, between m_dp at 4 and m_bu at 6.
    CStringParameter m_bn;
    static const SParameterRow<CMidiBanksDialogChunkInstance> kParameterRows[];
};

// The state of the task dialog; positions named after the keys.
class CTaskDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // kPd is 1 here, 3 in the MIDI banks dialog and 12 in the master sequence editor, so a
        // position is meaningless without its class.
        kPa = 0, kPd, kParameterCount
    };

    CTaskDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_pa;
    CStringParameter m_pd;
    static const SParameterRow<CTaskDialogChunkInstance> kParameterRows[];
};

// The state of the sample editor; positions named after the keys.
class CSampleEditorChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // Unscoped enumerators live in the class, which lets short names such as kSb recur in
        // other dialogs with other values: 4 here, 8 in the waveform editor.
        kRl = 0, kRv, kSv, kPv, kSb, kUb, kRb, kPb, kNb, kPs, kNs, kGb, kRe, kXv, kXk, kSa, kMi, kYb, kMn, kSf, kSt,
        kSs, kSe, kFi, kFo, kLs, kLe, kLm, kLt, kLc, kCl, kCt, kPd, kPq, kAl, kDs, kKl, kKh, kRk, kKk, kKn, kVl, kVh,
        kCc, kCo, kCh, kPr, kSn, kVo, kPa, kTu, kKt, kSp, kSd, kSy, kSg, kSc, kTs, kTm, kCi, kCp, kKe, kKi, kKd, kVs,
        kVc, kRp, kRn, kRa, kR2, kBl, kBh, kParameterCount
    };

    CSampleEditorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    // Four positions are missing from this run because strings hold them: m_yb is 17 and m_st is
    // 20, with kMn and kSf at 18 and 19 between.
    CParameter m_rl, m_rv, m_sv, m_pv, m_sb, m_ub, m_rb, m_pb, m_nb, m_ps, m_ns, m_gb, m_re, m_xv, m_xk, m_sa, m_mi,
               m_yb, m_st, m_ss, m_se, m_fi, m_fo, m_ls, m_le, m_lm, m_lt, m_lc, m_cl, m_ct, m_pd, m_pq, m_al, m_ds,
               m_kl, m_kh, m_rk, m_kk, m_vl, m_vh, m_cc, m_co, m_ch, m_pr, m_sn, m_vo, m_pa, m_tu, m_kt, m_sp, m_sd,
               m_sy, m_sg, m_sc, m_ts, m_tm, m_ci, m_cp, m_ke, m_ki, m_kd, m_vs, m_vc, m_rp, m_rn, m_r2, m_bl, m_bh;
    CStringParameter m_mn, m_sf, m_kn, m_ra;
    static const SParameterRow<CSampleEditorChunkInstance> kParameterRows[];
};

// The state of the waveform editor; positions named after the keys.
class CWaveformEditorChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // kWi is 4 here and 5 in the wavetable editor, where kBt comes before it, so the two enums
        // cannot stand in for each other although many names match.
        kWn = 0, kWt, kWv, kWb, kWi, kTi, kSv, kSz, kSb, kUb, kRb, kPb, kNb, kEb, kXq, kYq, kFv, kFb, kPv, kFk, kFx,
        kFy, kEo, kFt, kParameterCount
    };

    CWaveformEditorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CStringParameter m_wn;
    CParameter m_wt, m_wv, m_wb, m_wi, m_ti, m_sv, m_sz, m_sb, m_ub, m_rb, m_pb, m_nb, m_eb, m_xq, m_yq, m_fv, m_fb,
               m_pv, m_fk, m_fx, m_fy, m_eo, m_ft;
    static const SParameterRow<CWaveformEditorChunkInstance> kParameterRows[];
};

// The state of the wavetable editor; positions named after the keys.
class CWavetableEditorChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        kWn = 0, kWt, kWv, kWb, kBt, kWi, kTi, kSv, kSz, kKv, kFs, kSb, kUb, kRb, kPb, kNb, kEb, kXq, kYq, kFv, kPv,
        kFk, kFx, kFy, kEo, kDr, kDc, kAm, kVl, kSm, kTp, kAt, kAp, kRt, kRp, kXg, kYg, kLm, kSx, kXt, kSy, kYt, kSi,
        kSe, kMt, kMw, kMv, kMf, kMo, kMp, kMm, kNi, kNl, kNf, kNp, kNx, kBa, kBf, kBp, kBm, kFp, kWs, kMs, kMi, kWf,
        kFb, kPh, kKi, kPi, kId, kNw, kRd, kNm, kFt, kParameterCount
    };

    CWavetableEditorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CStringParameter m_wn;
    CParameter m_wt, m_wv, m_wb, m_bt, m_wi, m_ti, m_sv, m_sz, m_kv, m_fs, m_sb, m_ub, m_rb, m_pb, m_nb, m_eb, m_xq,
               m_yq, m_fv, m_pv, m_fk, m_fx, m_fy, m_eo, m_dr, m_dc, m_am, m_vl, m_sm, m_tp, m_at, m_ap, m_rt, m_rp,
               m_xg, m_yg, m_lm, m_sx, m_xt, m_sy, m_yt, m_si, m_se, m_mt, m_mw, m_mv, m_mf, m_mo, m_mp, m_mm, m_ni,
               m_nl, m_nf, m_np, m_nx, m_ba, m_bf, m_bp, m_bm, m_fp, m_ws, m_ms, m_mi, m_wf, m_fb, m_ph, m_ki, m_pi,
               m_id, m_nw, m_rd, m_nm, m_ft;
    static const SParameterRow<CWavetableEditorChunkInstance> kParameterRows[];
};

// The state of the about dialog; positions named after the keys.
class CAboutDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // Strings sit inside the run: kVt, kUt and kIt are 6 to 8 and kNd is 10, which leaves kRn
        // at 9 and kNi at 11 as plain parameters.
        kNl = 0, kAb, kYb, kTb, kFb, kKb, kVt, kUt, kIt, kRn, kNd, kNi, kParameterCount
    };

    CAboutDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_nl, m_ab, m_yb, m_tb, m_fb, m_kb, m_rn, m_ni;
    CStringParameter m_vt, m_ut, m_it, m_nd;
    static const SParameterRow<CAboutDialogChunkInstance> kParameterRows[];
};

// The state of the waveform browser; positions named after the keys.
class CWaveformBrowserDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // Eight positions; kVt at 7 is a plain parameter here, whereas the about dialog's m_vt is
        // a string.
        kMn = 0, kSb, kRb, kEb, kWc, kWl, kFb, kVt, kParameterCount
    };

    CWaveformBrowserDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CStringParameter m_mn;
    CParameter m_sb, m_rb, m_eb, m_wc, m_wl, m_fb, m_vt;
    static const SParameterRow<CWaveformBrowserDialogChunkInstance> kParameterRows[];
};

// The state of the voice modifiers dialog; positions named after the keys.
class CVoiceModifiersDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        kPl = 0, kVm, kParameterCount
    };

    CVoiceModifiersDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_pl, m_vm;
    static const SParameterRow<CVoiceModifiersDialogChunkInstance> kParameterRows[];
};

// The state of the master sequence editor; positions named after the keys.
class CMasterSequenceDialogChunkInstance : public CStateNodeChunkInstance
{
public:
    enum
    {
        // kPl at 1 and kPn at 15 are the strings; the 14 plain members fill 0 and 2 to 14.
        kMs = 0, kPl, kPp, kNp, kPm, kLk, kHk, kKr, kBp, kBt, kNs, kSp, kPd, kMi, kCs, kPn, kParameterCount
    };

    CMasterSequenceDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
        const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_ms, m_pp, m_np, m_pm, m_lk, m_hk, m_kr, m_bp, m_bt, m_ns, m_sp, m_pd, m_mi, m_cs;
    CStringParameter m_pl, m_pn;
    static const SParameterRow<CMasterSequenceDialogChunkInstance> kParameterRows[];
};

// Takes no node and returns nothing, so it can be called before a state node exists and gives its
// caller no word of success or failure.
void RegisterStateNodeCreators();
