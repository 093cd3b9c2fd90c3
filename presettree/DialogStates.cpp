/*
 * Defines the nodes that keep the state of the dialogs and editors as parameters, with one
 * constexpr table for each class that pairs a member with its position and key. Each table is
 * followed by a macro line that generates the class's RegisterParameters and its constructor, so a
 * node has registered its parameters by the time its construction ends. RegisterStateNodeCreators
 * then ties each class to a chunk type number so that the factory can make it. That number is
 * written twice, once in the macro line and once in the registration, and the two have to agree.
 */
#include "presettree/DialogStates.h"

#include "presettree/ChunkFactory.h"
#include "presettree/ParameterTable.h"

// Forwards to the node base with the arguments that all state nodes share and leaves registration
// to the derived constructor. It could not register here: during this constructor the derived
// class's parameter members do not exist yet, and a virtual call would not reach the derived
// RegisterParameters.
CStateNodeChunkInstance::CStateNodeChunkInstance(CParameterChunk* description, int chunkType,
                                                 CContainerChunkInstance* parent, const char* key, const char* name,
                                                 const char* shortName, int layerIndex)
    : CChunkInstance(description, chunkType, kCategoryOther, parent, key, name, shortName, layerIndex, -1, -1, 0,
                     nullptr)
{
}

// Each state node: its rows, its registration and its constructor, which registers at once.
#define VELMORA_STATE_NODE_BODY(Class, chunkType)                                                               \
    void Class::RegisterParameters()                                                                            \
    {                                                                                                           \
        static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));                                  \
        RegisterParameterTable(*this, kParameterRows, m_registeredParameters);                                  \
    }                                                                                                           \
    Class::Class(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name, \
                 const char* shortName, int layerIndex)                                                         \
        : CStateNodeChunkInstance(description, chunkType, parent, key, name, shortName, layerIndex)             \
    {                                                                                                           \
        RegisterParameters();                                                                                   \
    }

using MainDialog = CMainDialogChunkInstance;
// The table has 109 rows, and their order is the order of the parameter list, so PLST comes first
// and CPDE last. The enumerators need no class prefix because the initializer of a static member
// is looked up in the scope of its class; the template arguments name the class because a pointer
// to member requires it. A new parameter needs a member, an enumerator and a row, all at the
// matching place. REC is the one key here with three letters instead of four.
constexpr SParameterRow<MainDialog> MainDialog::kParameterRows[] = {
    Row<&MainDialog::m_plst>(kPlst, "PLST"),
    Row<&MainDialog::m_pcmb>(kPcmb, "PCMB"),
    Row<&MainDialog::m_prcm>(kPrcm, "PRCM"),
    Row<&MainDialog::m_plod>(kPlod, "PLOD"),
    Row<&MainDialog::m_psav>(kPsav, "PSAV"),
    Row<&MainDialog::m_ppre>(kPpre, "PPRE"),
    Row<&MainDialog::m_pnex>(kPnex, "PNEX"),
    Row<&MainDialog::m_pnew>(kPnew, "PNEW"),
    Row<&MainDialog::m_undo>(kUndo, "UNDO"),
    Row<&MainDialog::m_redo>(kRedo, "REDO"),
    Row<&MainDialog::m_pbcf>(kPbcf, "PBCF"),
    Row<&MainDialog::m_pbsf>(kPbsf, "PBSF"),
    Row<&MainDialog::m_pbtf>(kPbtf, "PBTF"),
    Row<&MainDialog::m_pbaf>(kPbaf, "PBAF"),
    Row<&MainDialog::m_pbbf>(kPbbf, "PBBF"),
    Row<&MainDialog::m_pbtp>(kPbtp, "PBTP"),
    Row<&MainDialog::m_pupl>(kPupl, "PUPL"),
    Row<&MainDialog::m_pani>(kPani, "PANI"),
    Row<&MainDialog::m_popm>(kPopm, "POPM"),
    Row<&MainDialog::m_tool>(kTool, "TOOL"),
    Row<&MainDialog::m_usrn>(kUsrn, "USRN"),
    Row<&MainDialog::m_usre>(kUsre, "USRE"),
    Row<&MainDialog::m_usrs>(kUsrs, "USRS"),
    Row<&MainDialog::m_usrr>(kUsrr, "USRR"),
    Row<&MainDialog::m_dlgc>(kDlgc, "DLGC"),
    Row<&MainDialog::m_newl>(kNewl, "NEWL"),
    Row<&MainDialog::m_sert>(kSert, "SERT"),
    Row<&MainDialog::m_serb>(kSerb, "SERB"),
    Row<&MainDialog::m_cleb>(kCleb, "CLEB"),
    Row<&MainDialog::m_atrt>(kAtrt, "ATRT"),
    Row<&MainDialog::m_atrb>(kAtrb, "ATRB"),
    Row<&MainDialog::m_styt>(kStyt, "STYT"),
    Row<&MainDialog::m_styb>(kStyb, "STYB"),
    Row<&MainDialog::m_kybd>(kKybd, "KYBD"),
    Row<&MainDialog::m_modw>(kModw, "MODW"),
    Row<&MainDialog::m_pbnd>(kPbnd, "PBND"),
    Row<&MainDialog::m_vuml>(kVuml, "VUML"),
    Row<&MainDialog::m_vumr>(kVumr, "VUMR"),
    Row<&MainDialog::m_lcpu>(kLcpu, "LCPU"),
    Row<&MainDialog::m_lvoi>(kLvoi, "LVOI"),
    Row<&MainDialog::m_lpat>(kLpat, "LPAT"),
    Row<&MainDialog::m_pflt>(kPflt, "PFLT"),
    Row<&MainDialog::m_prde>(kPrde, "PRDE"),
    Row<&MainDialog::m_prim>(kPrim, "PRIM"),
    Row<&MainDialog::m_prpr>(kPrpr, "PRPR"),
    Row<&MainDialog::m_prnp>(kPrnp, "PRNP"),
    Row<&MainDialog::m_prau>(kPrau, "PRAU"),
    Row<&MainDialog::m_prbt>(kPrbt, "PRBT"),
    Row<&MainDialog::m_prsc>(kPrsc, "PRSC"),
    Row<&MainDialog::m_prdt>(kPrdt, "PRDT"),
    Row<&MainDialog::m_prls>(kPrls, "PRLS"),
    Row<&MainDialog::m_ptag>(kPtag, "PTAG"),
    Row<&MainDialog::m_ptaf>(kPtaf, "PTAF"),
    Row<&MainDialog::m_prnm>(kPrnm, "PRNM"),
    Row<&MainDialog::m_pplt>(kPplt, "PPLT"),
    Row<&MainDialog::m_ptyp>(kPtyp, "PTYP"),
    Row<&MainDialog::m_pbpa>(kPbpa, "PBPA"),
    Row<&MainDialog::m_mmmm>(kMmmm, "MMMM"),
    Row<&MainDialog::m_mmne>(kMmne, "MMNE"),
    Row<&MainDialog::m_mmpr>(kMmpr, "MMPR"),
    Row<&MainDialog::m_mmzf>(kMmzf, "MMZF"),
    Row<&MainDialog::m_mmzs>(kMmzs, "MMZS"),
    Row<&MainDialog::m_mmzt>(kMmzt, "MMZT"),
    Row<&MainDialog::m_ctab>(kCtab, "CTAB"),
    Row<&MainDialog::m_fxpg>(kFxpg, "FXPG"),
    Row<&MainDialog::m_pgrp>(kPgrp, "PGRP"),
    Row<&MainDialog::m_ctuw>(kCtuw, "CTUW"),
    Row<&MainDialog::m_ctuf>(kCtuf, "CTUF"),
    Row<&MainDialog::m_ctut>(kCtut, "CTUT"),
    Row<&MainDialog::m_ctuy>(kCtuy, "CTUY"),
    Row<&MainDialog::m_ctus>(kCtus, "CTUS"),
    Row<&MainDialog::m_snlt>(kSnlt, "SNLT"),
    Row<&MainDialog::m_ctxm>(kCtxm, "CTXM"),
    Row<&MainDialog::m_lrnd>(kLrnd, "LRND"),
    Row<&MainDialog::m_scpr>(kScpr, "SCPR"),
    Row<&MainDialog::m_hprl>(kHprl, "HPRL"),
    Row<&MainDialog::m_pbpf>(kPbpf, "PBPF"),
    Row<&MainDialog::m_pprd>(kPprd, "PPRD"),
    Row<&MainDialog::m_btab>(kBtab, "BTAB"),
    Row<&MainDialog::m_stab>(kStab, "STAB"),
    Row<&MainDialog::m_dfat>(kDfat, "DFAT"),
    Row<&MainDialog::m_play>(kPlay, "PLAY"),
    Row<&MainDialog::m_rec>(kRec, "REC"),
    Row<&MainDialog::m_pvtx>(kPvtx, "PVTX"),
    Row<&MainDialog::m_pulb>(kPulb, "PULB"),
    Row<&MainDialog::m_favb>(kFavb, "FAVB"),
    Row<&MainDialog::m_hidb>(kHidb, "HIDB"),
    Row<&MainDialog::m_paty>(kPaty, "PATY"),
    Row<&MainDialog::m_addp>(kAddp, "ADDP"),
    Row<&MainDialog::m_delp>(kDelp, "DELP"),
    Row<&MainDialog::m_palt>(kPalt, "PALT"),
    Row<&MainDialog::m_padf>(kPadf, "PADF"),
    Row<&MainDialog::m_pauf>(kPauf, "PAUF"),
    Row<&MainDialog::m_papf>(kPapf, "PAPF"),
    Row<&MainDialog::m_spdf>(kSpdf, "SPDF"),
    Row<&MainDialog::m_spuf>(kSpuf, "SPUF"),
    Row<&MainDialog::m_sppf>(kSppf, "SPPF"),
    Row<&MainDialog::m_pbur>(kPbur, "PBUR"),
    Row<&MainDialog::m_rbas>(kRbas, "RBAS"),
    Row<&MainDialog::m_baem>(kBaem, "BAEM"),
    Row<&MainDialog::m_snlb>(kSnlb, "SNLB"),
    Row<&MainDialog::m_rdsc>(kRdsc, "RDSC"),
    Row<&MainDialog::m_pdfl>(kPdfl, "PDFL"),
    Row<&MainDialog::m_ppls>(kPpls, "PPLS"),
    Row<&MainDialog::m_plls>(kPlls, "PLLS"),
    Row<&MainDialog::m_ppbt>(kPpbt, "PPBT"),
    Row<&MainDialog::m_cpbt>(kCpbt, "CPBT"),
    Row<&MainDialog::m_cpls>(kCpls, "CPLS"),
    Row<&MainDialog::m_cpde>(kCpde, "CPDE"),
};
// Expands to two complete function definitions, which is why no semicolon follows. It has to stand
// after the table, since the static_assert inside reads the rows in a constant expression and a
// later definition would not compile. The number 51 goes to the base constructor as the chunk type
// and has to equal the one given with this class in RegisterStateNodeCreators; otherwise the
// factory would make a node for one type that reports another.
VELMORA_STATE_NODE_BODY(CMainDialogChunkInstance, 51)

using FileDialog = CFileDialogChunkInstance;
// Six rows, at positions 0 to 5. A row put in the middle moves all that follow: a new one after CB
// would take position 3 and push FD from 3 to 4, so the enum has to change in the same way.
constexpr SParameterRow<FileDialog> FileDialog::kParameterRows[] = {
    Row<&FileDialog::m_nb>(kNb, "NB"),
    Row<&FileDialog::m_ab>(kAb, "AB"),
    Row<&FileDialog::m_cb>(kCb, "CB"),
    Row<&FileDialog::m_fd>(kFd, "FD"),
    Row<&FileDialog::m_fl>(kFl, "FL"),
    Row<&FileDialog::m_ft>(kFt, "FT"),
};
// In the generated constructor the state node base is built first, then the parameter members, and
// only then does the body call RegisterParameters. The table holds pointers to members, not
// objects, so it can be constant and shared by all nodes of the class, while registration applies
// it to the one node passed as *this.
VELMORA_STATE_NODE_BODY(CFileDialogChunkInstance, 52)

using ImportDialog = CImportDialogChunkInstance;
// CB and FT are also keys of the file dialog, but the enumerators belong to each class: FT is at
// position 5 there and at 3 here. A position is therefore meaningful only together with the class
// it comes from.
constexpr SParameterRow<ImportDialog> ImportDialog::kParameterRows[] = {
    Row<&ImportDialog::m_nf>(kNf, "NF"),
    Row<&ImportDialog::m_ib>(kIb, "IB"),
    Row<&ImportDialog::m_cb>(kCb, "CB"),
    Row<&ImportDialog::m_ft>(kFt, "FT"),
};
// The constructor's call to RegisterParameters stops at this class. If another class were derived
// from it and overrode the method, that override would not run during this constructor, and the
// derived constructor would have to register its own parameters.
VELMORA_STATE_NODE_BODY(CImportDialogChunkInstance, 53)

using MidiBanksDialog = CMidiBanksDialogChunkInstance;
// Ten rows, from BL at 0 to SB at 9. The order is not alphabetical and should not be sorted,
// because it decides the positions: sorting would put BD first and move BL from 0 to 1.
constexpr SParameterRow<MidiBanksDialog> MidiBanksDialog::kParameterRows[] = {
    Row<&MidiBanksDialog::m_bl>(kBl, "BL"),
    Row<&MidiBanksDialog::m_pl>(kPl, "PL"),
    Row<&MidiBanksDialog::m_pu>(kPu, "PU"),
    Row<&MidiBanksDialog::m_pd>(kPd, "PD"),
    Row<&MidiBanksDialog::m_dp>(kDp, "DP"),
    Row<&MidiBanksDialog::m_bn>(kBn, "BN"),
    Row<&MidiBanksDialog::m_bu>(kBu, "BU"),
    Row<&MidiBanksDialog::m_bd>(kBd, "BD"),
    Row<&MidiBanksDialog::m_db>(kDb, "DB"),
    Row<&MidiBanksDialog::m_sb>(kSb, "SB"),
};
// The next state node below uses 56, so 55 has no class among these. Chunk type numbers are fixed
// identifiers, not a running count, and a gap must not be closed by renumbering.
VELMORA_STATE_NODE_BODY(CMidiBanksDialogChunkInstance, 54)

using TaskDialog = CTaskDialogChunkInstance;
// The smallest kind of table here, with PA at 0 and PD at 1. PD also occurs in the MIDI banks
// dialog, at position 3, which does no harm because each node registers its own parameter object
// under that key.
constexpr SParameterRow<TaskDialog> TaskDialog::kParameterRows[] = {
    Row<&TaskDialog::m_pa>(kPa, "PA"),
    Row<&TaskDialog::m_pd>(kPd, "PD"),
};
// Even with two rows the static_assert is worth having: swapping the two lines without swapping
// the enumerators is an error that the build can report, before any node exists.
VELMORA_STATE_NODE_BODY(CTaskDialogChunkInstance, 56)

using SampleEditor = CSampleEditorChunkInstance;
// Holds 72 rows, from rl at 0 to bh at 71. The keys are lower case from here to the wavetable
// editor, and the strings have to be kept exactly as written, since FindParameter is asked for a
// parameter by its key text. The key r2 is the only one with a digit.
constexpr SParameterRow<SampleEditor> SampleEditor::kParameterRows[] = {
    Row<&SampleEditor::m_rl>(kRl, "rl"),
    Row<&SampleEditor::m_rv>(kRv, "rv"),
    Row<&SampleEditor::m_sv>(kSv, "sv"),
    Row<&SampleEditor::m_pv>(kPv, "pv"),
    Row<&SampleEditor::m_sb>(kSb, "sb"),
    Row<&SampleEditor::m_ub>(kUb, "ub"),
    Row<&SampleEditor::m_rb>(kRb, "rb"),
    Row<&SampleEditor::m_pb>(kPb, "pb"),
    Row<&SampleEditor::m_nb>(kNb, "nb"),
    Row<&SampleEditor::m_ps>(kPs, "ps"),
    Row<&SampleEditor::m_ns>(kNs, "ns"),
    Row<&SampleEditor::m_gb>(kGb, "gb"),
    Row<&SampleEditor::m_re>(kRe, "re"),
    Row<&SampleEditor::m_xv>(kXv, "xv"),
    Row<&SampleEditor::m_xk>(kXk, "xk"),
    Row<&SampleEditor::m_sa>(kSa, "sa"),
    Row<&SampleEditor::m_mi>(kMi, "mi"),
    Row<&SampleEditor::m_yb>(kYb, "yb"),
    Row<&SampleEditor::m_mn>(kMn, "mn"),
    Row<&SampleEditor::m_sf>(kSf, "sf"),
    Row<&SampleEditor::m_st>(kSt, "st"),
    Row<&SampleEditor::m_ss>(kSs, "ss"),
    Row<&SampleEditor::m_se>(kSe, "se"),
    Row<&SampleEditor::m_fi>(kFi, "fi"),
    Row<&SampleEditor::m_fo>(kFo, "fo"),
    Row<&SampleEditor::m_ls>(kLs, "ls"),
    Row<&SampleEditor::m_le>(kLe, "le"),
    Row<&SampleEditor::m_lm>(kLm, "lm"),
    Row<&SampleEditor::m_lt>(kLt, "lt"),
    Row<&SampleEditor::m_lc>(kLc, "lc"),
    Row<&SampleEditor::m_cl>(kCl, "cl"),
    Row<&SampleEditor::m_ct>(kCt, "ct"),
    Row<&SampleEditor::m_pd>(kPd, "pd"),
    Row<&SampleEditor::m_pq>(kPq, "pq"),
    Row<&SampleEditor::m_al>(kAl, "al"),
    Row<&SampleEditor::m_ds>(kDs, "ds"),
    Row<&SampleEditor::m_kl>(kKl, "kl"),
    Row<&SampleEditor::m_kh>(kKh, "kh"),
    Row<&SampleEditor::m_rk>(kRk, "rk"),
    Row<&SampleEditor::m_kk>(kKk, "kk"),
    Row<&SampleEditor::m_kn>(kKn, "kn"),
    Row<&SampleEditor::m_vl>(kVl, "vl"),
    Row<&SampleEditor::m_vh>(kVh, "vh"),
    Row<&SampleEditor::m_cc>(kCc, "cc"),
    Row<&SampleEditor::m_co>(kCo, "co"),
    Row<&SampleEditor::m_ch>(kCh, "ch"),
    Row<&SampleEditor::m_pr>(kPr, "pr"),
    Row<&SampleEditor::m_sn>(kSn, "sn"),
    Row<&SampleEditor::m_vo>(kVo, "vo"),
    Row<&SampleEditor::m_pa>(kPa, "pa"),
    Row<&SampleEditor::m_tu>(kTu, "tu"),
    Row<&SampleEditor::m_kt>(kKt, "kt"),
    Row<&SampleEditor::m_sp>(kSp, "sp"),
    Row<&SampleEditor::m_sd>(kSd, "sd"),
    Row<&SampleEditor::m_sy>(kSy, "sy"),
    Row<&SampleEditor::m_sg>(kSg, "sg"),
    Row<&SampleEditor::m_sc>(kSc, "sc"),
    Row<&SampleEditor::m_ts>(kTs, "ts"),
    Row<&SampleEditor::m_tm>(kTm, "tm"),
    Row<&SampleEditor::m_ci>(kCi, "ci"),
    Row<&SampleEditor::m_cp>(kCp, "cp"),
    Row<&SampleEditor::m_ke>(kKe, "ke"),
    Row<&SampleEditor::m_ki>(kKi, "ki"),
    Row<&SampleEditor::m_kd>(kKd, "kd"),
    Row<&SampleEditor::m_vs>(kVs, "vs"),
    Row<&SampleEditor::m_vc>(kVc, "vc"),
    Row<&SampleEditor::m_rp>(kRp, "rp"),
    Row<&SampleEditor::m_rn>(kRn, "rn"),
    Row<&SampleEditor::m_ra>(kRa, "ra"),
    Row<&SampleEditor::m_r2>(kR2, "r2"),
    Row<&SampleEditor::m_bl>(kBl, "bl"),
    Row<&SampleEditor::m_bh>(kBh, "bh"),
};
// The static_assert stands in RegisterParameters rather than beside the table because the macro
// generates it there for each class, where kParameterRows and kParameterCount resolve to that
// class's own members. It costs nothing when a node is made.
VELMORA_STATE_NODE_BODY(CSampleEditorChunkInstance, 57)

using WaveformEditor = CWaveformEditorChunkInstance;
// All 24 keys here also occur in the wavetable editor's table, but the positions part after the
// first four rows. That table has bt at 4, so wi is at 4 here and at 5 there; fb is at 17 here and
// at 65 there. Code that handles both editors can share keys but not positions.
constexpr SParameterRow<WaveformEditor> WaveformEditor::kParameterRows[] = {
    Row<&WaveformEditor::m_wn>(kWn, "wn"),
    Row<&WaveformEditor::m_wt>(kWt, "wt"),
    Row<&WaveformEditor::m_wv>(kWv, "wv"),
    Row<&WaveformEditor::m_wb>(kWb, "wb"),
    Row<&WaveformEditor::m_wi>(kWi, "wi"),
    Row<&WaveformEditor::m_ti>(kTi, "ti"),
    Row<&WaveformEditor::m_sv>(kSv, "sv"),
    Row<&WaveformEditor::m_sz>(kSz, "sz"),
    Row<&WaveformEditor::m_sb>(kSb, "sb"),
    Row<&WaveformEditor::m_ub>(kUb, "ub"),
    Row<&WaveformEditor::m_rb>(kRb, "rb"),
    Row<&WaveformEditor::m_pb>(kPb, "pb"),
    Row<&WaveformEditor::m_nb>(kNb, "nb"),
    Row<&WaveformEditor::m_eb>(kEb, "eb"),
    Row<&WaveformEditor::m_xq>(kXq, "xq"),
    Row<&WaveformEditor::m_yq>(kYq, "yq"),
    Row<&WaveformEditor::m_fv>(kFv, "fv"),
    Row<&WaveformEditor::m_fb>(kFb, "fb"),
    Row<&WaveformEditor::m_pv>(kPv, "pv"),
    Row<&WaveformEditor::m_fk>(kFk, "fk"),
    Row<&WaveformEditor::m_fx>(kFx, "fx"),
    Row<&WaveformEditor::m_fy>(kFy, "fy"),
    Row<&WaveformEditor::m_eo>(kEo, "eo"),
    Row<&WaveformEditor::m_ft>(kFt, "ft"),
};
// This editor and the wavetable editor share no table or base beyond the common state node, so a
// parameter meant for both has to be added to each class separately.
VELMORA_STATE_NODE_BODY(CWaveformEditorChunkInstance, 58)

using WavetableEditor = CWavetableEditorChunkInstance;
// The 74 rows run from wn at 0 to ft at 73. Rows added at the end, after ft, leave the existing
// positions unchanged; a row added earlier shifts the rest.
constexpr SParameterRow<WavetableEditor> WavetableEditor::kParameterRows[] = {
    Row<&WavetableEditor::m_wn>(kWn, "wn"),
    Row<&WavetableEditor::m_wt>(kWt, "wt"),
    Row<&WavetableEditor::m_wv>(kWv, "wv"),
    Row<&WavetableEditor::m_wb>(kWb, "wb"),
    Row<&WavetableEditor::m_bt>(kBt, "bt"),
    Row<&WavetableEditor::m_wi>(kWi, "wi"),
    Row<&WavetableEditor::m_ti>(kTi, "ti"),
    Row<&WavetableEditor::m_sv>(kSv, "sv"),
    Row<&WavetableEditor::m_sz>(kSz, "sz"),
    Row<&WavetableEditor::m_kv>(kKv, "kv"),
    Row<&WavetableEditor::m_fs>(kFs, "fs"),
    Row<&WavetableEditor::m_sb>(kSb, "sb"),
    Row<&WavetableEditor::m_ub>(kUb, "ub"),
    Row<&WavetableEditor::m_rb>(kRb, "rb"),
    Row<&WavetableEditor::m_pb>(kPb, "pb"),
    Row<&WavetableEditor::m_nb>(kNb, "nb"),
    Row<&WavetableEditor::m_eb>(kEb, "eb"),
    Row<&WavetableEditor::m_xq>(kXq, "xq"),
    Row<&WavetableEditor::m_yq>(kYq, "yq"),
    Row<&WavetableEditor::m_fv>(kFv, "fv"),
    Row<&WavetableEditor::m_pv>(kPv, "pv"),
    Row<&WavetableEditor::m_fk>(kFk, "fk"),
    Row<&WavetableEditor::m_fx>(kFx, "fx"),
    Row<&WavetableEditor::m_fy>(kFy, "fy"),
    Row<&WavetableEditor::m_eo>(kEo, "eo"),
    Row<&WavetableEditor::m_dr>(kDr, "dr"),
    Row<&WavetableEditor::m_dc>(kDc, "dc"),
    Row<&WavetableEditor::m_am>(kAm, "am"),
    Row<&WavetableEditor::m_vl>(kVl, "vl"),
    Row<&WavetableEditor::m_sm>(kSm, "sm"),
    Row<&WavetableEditor::m_tp>(kTp, "tp"),
    Row<&WavetableEditor::m_at>(kAt, "at"),
    Row<&WavetableEditor::m_ap>(kAp, "ap"),
    Row<&WavetableEditor::m_rt>(kRt, "rt"),
    Row<&WavetableEditor::m_rp>(kRp, "rp"),
    Row<&WavetableEditor::m_xg>(kXg, "xg"),
    Row<&WavetableEditor::m_yg>(kYg, "yg"),
    Row<&WavetableEditor::m_lm>(kLm, "lm"),
    Row<&WavetableEditor::m_sx>(kSx, "sx"),
    Row<&WavetableEditor::m_xt>(kXt, "xt"),
    Row<&WavetableEditor::m_sy>(kSy, "sy"),
    Row<&WavetableEditor::m_yt>(kYt, "yt"),
    Row<&WavetableEditor::m_si>(kSi, "si"),
    Row<&WavetableEditor::m_se>(kSe, "se"),
    Row<&WavetableEditor::m_mt>(kMt, "mt"),
    Row<&WavetableEditor::m_mw>(kMw, "mw"),
    Row<&WavetableEditor::m_mv>(kMv, "mv"),
    Row<&WavetableEditor::m_mf>(kMf, "mf"),
    Row<&WavetableEditor::m_mo>(kMo, "mo"),
    Row<&WavetableEditor::m_mp>(kMp, "mp"),
    Row<&WavetableEditor::m_mm>(kMm, "mm"),
    Row<&WavetableEditor::m_ni>(kNi, "ni"),
    Row<&WavetableEditor::m_nl>(kNl, "nl"),
    Row<&WavetableEditor::m_nf>(kNf, "nf"),
    Row<&WavetableEditor::m_np>(kNp, "np"),
    Row<&WavetableEditor::m_nx>(kNx, "nx"),
    Row<&WavetableEditor::m_ba>(kBa, "ba"),
    Row<&WavetableEditor::m_bf>(kBf, "bf"),
    Row<&WavetableEditor::m_bp>(kBp, "bp"),
    Row<&WavetableEditor::m_bm>(kBm, "bm"),
    Row<&WavetableEditor::m_fp>(kFp, "fp"),
    Row<&WavetableEditor::m_ws>(kWs, "ws"),
    Row<&WavetableEditor::m_ms>(kMs, "ms"),
    Row<&WavetableEditor::m_mi>(kMi, "mi"),
    Row<&WavetableEditor::m_wf>(kWf, "wf"),
    Row<&WavetableEditor::m_fb>(kFb, "fb"),
    Row<&WavetableEditor::m_ph>(kPh, "ph"),
    Row<&WavetableEditor::m_ki>(kKi, "ki"),
    Row<&WavetableEditor::m_pi>(kPi, "pi"),
    Row<&WavetableEditor::m_id>(kId, "id"),
    Row<&WavetableEditor::m_nw>(kNw, "nw"),
    Row<&WavetableEditor::m_rd>(kRd, "rd"),
    Row<&WavetableEditor::m_nm>(kNm, "nm"),
    Row<&WavetableEditor::m_ft>(kFt, "ft"),
};
// Type 59 ends the run that began at 56; the next class below continues at 74.
VELMORA_STATE_NODE_BODY(CWavetableEditorChunkInstance, 59)

using AboutDialog = CAboutDialogChunkInstance;
// Twelve rows with upper case keys, NL at 0 to NI at 11. The wavetable editor has keys with the
// same letters in lower case, nl and ni, which are different strings on a different node.
constexpr SParameterRow<AboutDialog> AboutDialog::kParameterRows[] = {
    Row<&AboutDialog::m_nl>(kNl, "NL"),
    Row<&AboutDialog::m_ab>(kAb, "AB"),
    Row<&AboutDialog::m_yb>(kYb, "YB"),
    Row<&AboutDialog::m_tb>(kTb, "TB"),
    Row<&AboutDialog::m_fb>(kFb, "FB"),
    Row<&AboutDialog::m_kb>(kKb, "KB"),
    Row<&AboutDialog::m_vt>(kVt, "VT"),
    Row<&AboutDialog::m_ut>(kUt, "UT"),
    Row<&AboutDialog::m_it>(kIt, "IT"),
    Row<&AboutDialog::m_rn>(kRn, "RN"),
    Row<&AboutDialog::m_nd>(kNd, "ND"),
    Row<&AboutDialog::m_ni>(kNi, "NI"),
};
// The 74 here is a chunk type and has nothing to do with the 74 rows of the wavetable editor's
// table.
VELMORA_STATE_NODE_BODY(CAboutDialogChunkInstance, 74)

using WaveformBrowserDialog = CWaveformBrowserDialogChunkInstance;
// Eight rows, mn at 0 to vt at 7. The key mn is also in the sample editor, where it is at position
// 18.
constexpr SParameterRow<WaveformBrowserDialog> WaveformBrowserDialog::kParameterRows[] = {
    Row<&WaveformBrowserDialog::m_mn>(kMn, "mn"),
    Row<&WaveformBrowserDialog::m_sb>(kSb, "sb"),
    Row<&WaveformBrowserDialog::m_rb>(kRb, "rb"),
    Row<&WaveformBrowserDialog::m_eb>(kEb, "eb"),
    Row<&WaveformBrowserDialog::m_wc>(kWc, "wc"),
    Row<&WaveformBrowserDialog::m_wl>(kWl, "wl"),
    Row<&WaveformBrowserDialog::m_fb>(kFb, "fb"),
    Row<&WaveformBrowserDialog::m_vt>(kVt, "vt"),
};
// Type 75 is skipped, as 55 is above, and belongs to none of the state nodes defined here.
VELMORA_STATE_NODE_BODY(CWaveformBrowserDialogChunkInstance, 76)

using VoiceModifiersDialog = CVoiceModifiersDialogChunkInstance;
// Two rows, pl at 0 and vm at 1; the master sequence dialog also has a pl, likewise at 1 rather
// than 0.
constexpr SParameterRow<VoiceModifiersDialog> VoiceModifiersDialog::kParameterRows[] = {
    Row<&VoiceModifiersDialog::m_pl>(kPl, "pl"),
    Row<&VoiceModifiersDialog::m_vm>(kVm, "vm"),
};
VELMORA_STATE_NODE_BODY(CVoiceModifiersDialogChunkInstance, 77)

using MasterSequenceDialog = CMasterSequenceDialogChunkInstance;
// Sixteen rows, ms at 0 to pn at 15. The keys are lower case again, so pd and bp here differ in
// spelling from upper case keys such as the PD of the task dialog.
constexpr SParameterRow<MasterSequenceDialog> MasterSequenceDialog::kParameterRows[] = {
    Row<&MasterSequenceDialog::m_ms>(kMs, "ms"),
    Row<&MasterSequenceDialog::m_pl>(kPl, "pl"),
    Row<&MasterSequenceDialog::m_pp>(kPp, "pp"),
    Row<&MasterSequenceDialog::m_np>(kNp, "np"),
    Row<&MasterSequenceDialog::m_pm>(kPm, "pm"),
    Row<&MasterSequenceDialog::m_lk>(kLk, "lk"),
    Row<&MasterSequenceDialog::m_hk>(kHk, "hk"),
    Row<&MasterSequenceDialog::m_kr>(kKr, "kr"),
    Row<&MasterSequenceDialog::m_bp>(kBp, "bp"),
    Row<&MasterSequenceDialog::m_bt>(kBt, "bt"),
    Row<&MasterSequenceDialog::m_ns>(kNs, "ns"),
    Row<&MasterSequenceDialog::m_sp>(kSp, "sp"),
    Row<&MasterSequenceDialog::m_pd>(kPd, "pd"),
    Row<&MasterSequenceDialog::m_mi>(kMi, "mi"),
    Row<&MasterSequenceDialog::m_cs>(kCs, "cs"),
    Row<&MasterSequenceDialog::m_pn>(kPn, "pn"),
};
// The last use of the macro, which is undefined just below to keep its name from spreading. A
// further state node has to put its table and its macro line above that point.
VELMORA_STATE_NODE_BODY(CMasterSequenceDialogChunkInstance, 78)

#undef VELMORA_STATE_NODE_BODY

void RegisterStateNodeCreators()
{
    // One template serves all twelve classes because the macro gives them the same constructor
    // parameters. The factory cannot make these nodes through their type numbers until this
    // function has run. Each number repeats the one in the class's macro line: 51 here and 51
    // there for the main dialog. The compiler does not compare the two, so both have to be changed
    // together.
    SetChunkInstanceCreator(51, MakeNodeWithoutTable<CMainDialogChunkInstance>);
    SetChunkInstanceCreator(52, MakeNodeWithoutTable<CFileDialogChunkInstance>);
    SetChunkInstanceCreator(53, MakeNodeWithoutTable<CImportDialogChunkInstance>);
    SetChunkInstanceCreator(54, MakeNodeWithoutTable<CMidiBanksDialogChunkInstance>);
    // Goes from 54 to 56; no creator is set for 55 here.
    SetChunkInstanceCreator(56, MakeNodeWithoutTable<CTaskDialogChunkInstance>);
    SetChunkInstanceCreator(57, MakeNodeWithoutTable<CSampleEditorChunkInstance>);
    SetChunkInstanceCreator(58, MakeNodeWithoutTable<CWaveformEditorChunkInstance>);
    SetChunkInstanceCreator(59, MakeNodeWithoutTable<CWavetableEditorChunkInstance>);
    // The numbers jump from 59 to 74, so nothing is set here for the types between them.
    SetChunkInstanceCreator(74, MakeNodeWithoutTable<CAboutDialogChunkInstance>);
    SetChunkInstanceCreator(76, MakeNodeWithoutTable<CWaveformBrowserDialogChunkInstance>);
    SetChunkInstanceCreator(77, MakeNodeWithoutTable<CVoiceModifiersDialogChunkInstance>);
    // A new state node needs a line here as well as its table and macro line; without it the class
    // compiles, but the factory is not told about it.
    SetChunkInstanceCreator(78, MakeNodeWithoutTable<CMasterSequenceDialogChunkInstance>);
}
