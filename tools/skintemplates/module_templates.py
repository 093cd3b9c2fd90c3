#!/usr/bin/env python3
"""First draft of the module panel templates of the installed skins.

Reads the parameter metadata for each module kind's parameter names and value lists, lays out
one Default panel per kind on a 4 px grid (title row, display, 48 px main knobs, 32 px knobs,
switches, menus), a Narrow panel per kind and a page per insert effect type, and prints the
"Module templates" sections of "interface.xml" and "styles.xml". With --write it replaces the
text between the section markers of the "VL3 Default" files (run make skin-copy afterwards); the
result is then kept and edited by hand like the rest of the skin. --report lists the parameters
that only a display edits.
"""
import argparse
import itertools
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
METADATA = os.path.join(ROOT, "data", "Resources", "ParameterMetadata.xml")
SKIN = os.path.join(ROOT, "data", "Resources", "Skins", "VL3 Default")

# Panel geometry at 100 %: every panel of a strip has one height.
MODULE_HEIGHT = 216   # the sound module and effect strips
SOURCE_HEIGHT = 212   # the modulation source strip
# What the main window shows a Default panel in: the module strip's and the source strip's
# viewports and the insert page of the layer's effects. A Default panel is never wider; what
# does not fit is on the kind's Maximized panel, which shows everything beside a wider display.
MODULE_STRIP = 726
SOURCE_STRIP = 598
INSERT_PAGE = 632
INSERT_SIZE = (236, 100)  # an insert slot's page
COLUMN = 240          # one column of controls: four knob cells
GAP = 8               # between groups and columns
TOP = 24              # first row under the title row
CELL = 60             # knob cell width
MIN_WIDTH = 272       # the narrowest Default or Maximized panel
MAIN_H = 60           # 48 px knob and its label
SMALL_H = 44          # 32 px knob and its label
MENU_H = 36           # label and 20 px menu
SWITCH_H = 24         # 20 px switch

# Palette names every display takes (the skin colours of the palette files).
COLOURS = {
    "lineColor": "GraphLine", "lineColor2": "GraphFill", "backColor": "Display", "frameColor": "Outline",
    "gridColor": "Grid", "axisColor": "TextSecondary", "pointBackColor": "Raised",
    "pointFrameColor": "HighlightColor", "pointForeColor": "Text", "segmentColor": "Grid",
    "octaveSeparatorColor": "Grid", "loopLineColor": "HighlightColor", "loopBackColor": "Selection",
    "volumeBackColor": "Raised", "volumeFrameColor": "Outline", "graphFillColor": "GraphFill",
    "graphLineColor": "GraphLine", "waveIndexColor": "HighlightColor",
    "backColorName": "Display", "foreColorName": "GraphLine", "frameColorName": "Outline",
}

# Short labels where the parameter's name does not fit a 64 px cell.
SHORT = {
    "Random Phase": "Rnd Phase", "Detune Curve": "Det Curve", "Detune Input": "Det Input",
    "Phase Spread": "Ph Spread", "Tone Spread": "Tn Spread", "Shape Amount": "Shape Amt",
    "Index Spread": "Idx Spread", "Length Spread": "Len Spread", "Level Spread": "Lvl Spread",
    "Skew Spread": "Skw Spread", "Length Drift": "Len Drift", "Level Drift": "Lvl Drift",
    "Morph Length": "Morph Len", "Morph Level": "Morph Lvl", "Feedback Smoothing": "FB Smooth",
    "Grains per Stream": "Grains", "Pitch Random": "Pitch Rnd", "Level Random": "Level Rnd",
    "Pan Random": "Pan Rnd", "Position Random": "Pos Rnd", "Position Spread": "Pos Spread",
    "Length Keytrack": "Len Track", "Length Random": "Len Rnd", "Grain Length": "Length",
    "Grain Timing": "Timing", "Start Random": "Start Rnd", "Start Spread": "St Spread", "Attack Shape": "Att Shape",
    "Release Shape": "Rel Shape", "Beat Multiplier": "Beat", "Beat Modifier": "Beat Mod",
    "Pitch Random Mode": "Pitch Rnd", "Level Random Mode": "Level Rnd", "Pan Random Mode": "Pan Rnd",
    "Position Random Mode": "Pos Rnd", "Length Random Mode": "Len Rnd", "Random Mode": "Random",
    "Curve Level": "Curve Lvl", "Limiter Attack": "Lim Attack", "Limiter Decay": "Lim Decay",
    "Limiter Threshold": "Lim Thresh", "Low Frequency": "Low Freq", "High Frequency": "High Freq",
    "Modulation Depth": "Mod Depth", "Modulation Speed": "Mod Speed", "Stereo Spread": "St Spread",
    "Early/Late": "Early/Late", "Late Low Frequency": "Late Lo F", "Late Low Gain": "Late Lo G",
    "Late High Frequency": "Late Hi F", "Late High Gain": "Late Hi G", "Early Low Frequency": "Early Lo F",
    "Early Low Gain": "Early Lo G", "Early High Frequency": "Early Hi F", "Early High Gain": "Early Hi G",
    "Pre Low Frequency": "Pre Lo F", "Pre Low Type": "Pre Lo", "Pre Low Gain": "Pre Lo G",
    "Pre High Frequency": "Pre Hi F", "Pre High Type": "Pre Hi", "Pre High Gain": "Pre Hi G",
    "Bass Frequency": "Bass Freq", "Treble Frequency": "Treb Freq", "Bias Attack": "Bias Att",
    "High Pass Slope": "HP Slope", "High Pass Freq": "HP Freq", "Low Pass Slope": "LP Slope",
    "Low Pass Freq": "LP Freq", "Mid 1 Freq": "Mid1 Freq", "Mid 1 Gain": "Mid1 Gain", "Mid 1 Q": "Mid1 Q",
    "Mid 2 Freq": "Mid2 Freq", "Mid 2 Gain": "Mid2 Gain", "Mid 2 Q": "Mid2 Q",
    "Spacing Depth 1": "Sp Depth 1", "Spacing Depth 2": "Sp Depth 2", "Spacing Depth 3": "Sp Depth 3",
    "Initial Level": "Init Level", "Attack Level": "Att Level", "Attack Curve": "Att Curve",
    "Decay Curve": "Dec Curve", "Release Curve": "Rel Curve", "Final Level": "Final Lvl",
    "Fade In Curve": "Fade In C", "Fade Out Curve": "Fade Out C", "Noise Colour": "Colour",
    "Sync Modifier": "Modifier", "Input Level": "Input Lvl", "Sync Variant": "Variant",
    "Rate Ratio": "Ratio", "Delay Left": "Delay L", "Delay Right": "Delay R", "Note Left": "Note L",
    "Note Right": "Note R", "Side Chain": "Side Chain", "Harmonic Ratio": "Harm Ratio",
    "Vowel A": "Vowel A", "Vowel B": "Vowel B", "Interpolation": "Interp",
    "Band 1 Cutoff": "B1 Cutoff", "Band 2 Cutoff": "B2 Cutoff", "Band 3 Cutoff": "B3 Cutoff",
    "Band 4 Cutoff": "B4 Cutoff", "Band 5 Cutoff": "B5 Cutoff", "Band 6 Cutoff": "B6 Cutoff",
    "Band 7 Cutoff": "B7 Cutoff", "Band 8 Cutoff": "B8 Cutoff",
}

# Shorter still, for the narrow cells of the insert pages.
SHORTER = {"Resonance": "Reso", "Frequency": "Freq", "Sample Hold": "S&H", "Threshold": "Thresh",
           "Mid1 Gain": "Mid1", "Mid2 Gain": "Mid2", "Low Gain": "Low", "High Gain": "High",
           "Feedback": "Feedbk", "Semitones": "Semi", "Spacing": "Space", "Damping": "Damp",
           "Tempo Sync": "Tempo", "Snap To Grid": "Snap", "Interpolate": "Interp", "Harm Ratio": "Ratio",
           "Shape Amt": "Shp Amt", "Source": "Src", "FB Smooth": "Smooth"}

# What a template adds to every display element, by element.
DISPLAY_COLOURS = {
    "CFilterSpectrumView": ["lineColor", "lineColor2", "backColor", "frameColor", "gridColor", "axisColor",
                            "pointBackColor", "pointFrameColor"],
    "CEQ2View": ["lineColor", "lineColor2", "backColor", "frameColor", "gridColor", "axisColor",
                 "pointBackColor", "pointFrameColor"],
    "CEQ4View": ["lineColor", "lineColor2", "backColor", "frameColor", "gridColor", "axisColor",
                 "pointBackColor", "pointFrameColor"],
    "CPhaserSpectrumView": ["lineColor", "lineColor2", "backColor", "frameColor", "gridColor", "axisColor"],
    "CChorusSpectrumView": ["lineColor", "lineColor2", "backColor", "frameColor", "gridColor", "axisColor"],
    "CADSREnvelopeView": ["segmentColor", "lineColor2", "lineColor", "backColor", "frameColor",
                          "pointBackColor", "pointFrameColor"],
    "CDAREnvelopeView": ["segmentColor", "lineColor2", "lineColor", "backColor", "frameColor",
                         "pointBackColor", "pointFrameColor"],
    "CMultistageEnvelopeView": ["segmentColor", "lineColor2", "lineColor", "backColor", "frameColor",
                                "loopLineColor", "loopBackColor", "pointBackColor", "pointFrameColor"],
    "CMultistageLFOView": ["segmentColor", "lineColor2", "lineColor", "backColor", "frameColor",
                           "loopLineColor", "loopBackColor", "pointBackColor", "pointFrameColor"],
    "CLFODualWaveformView": ["backColor", "frameColor", "lineColor", "lineColor2"],
    "CGrainEnvelopeView": ["lineColor", "lineColor2", "backColor", "frameColor", "octaveSeparatorColor",
                           "pointFrameColor", "pointBackColor"],
    "CKeyScalerView": ["lineColor", "lineColor2", "backColor", "frameColor", "octaveSeparatorColor",
                       "pointFrameColor", "pointBackColor"],
    "CNoiseView": ["lineColor", "lineColor2", "backColor", "frameColor", "axisColor"],
    "CWaveshaperView": ["lineColor", "lineColor2", "backColor", "frameColor", "segmentColor"],
    "CWaveshaperCurveView": ["lineColor2", "lineColor", "backColor", "frameColor", "axisColor",
                             "pointBackColor", "pointFrameColor"],
    "CDriveView": ["segmentColor", "lineColor2", "lineColor", "backColor", "frameColor", "axisColor",
                   "pointBackColor", "pointForeColor"],
    "CCompressionView": ["lineColor", "lineColor2", "backColor", "frameColor", "segmentColor", "axisColor"],
    "CLoFiView": ["lineColor", "lineColor2", "backColor", "frameColor"],
    "CVocoderAnalysisView": ["backColorName", "foreColorName", "frameColorName"],
    "CAdditiveOscView": ["backColor", "frameColor", "lineColor", "lineColor2", "volumeBackColor",
                         "volumeFrameColor"],
    "CXYView": ["backColor", "frameColor", "axisColor", "gridColor", "pointBackColor", "pointFrameColor"],
    "CSegmentedWaveformView": ["lineColor2", "lineColor", "backColor", "frameColor", "axisColor",
                               "pointBackColor", "pointFrameColor"],
    "CWaveformDropdown": ["graphFillColor", "graphLineColor"],
    "COscWavetableView": ["backColor", "frameColor", "lineColor", "lineColor2", "waveIndexColor"],
}

DISPLAY_EXTRA = {
    "CFilterSpectrumView": 'axisTextStyle="ModuleGraphText" yAxisWidth="24"',
    "CEQ4View": 'axisTextStyle="ModuleGraphText" yAxisWidth="24"',
    "CEQ2View": 'axisTextStyle="ModuleGraphText" yAxisWidth="24"',
    "CADSREnvelopeView": 'textStyle="ModuleGraphText"',
    "CDAREnvelopeView": 'textStyle="ModuleGraphText"',
    "CMultistageEnvelopeView": 'textStyle="ModuleGraphText"',
    "CMultistageLFOView": 'textStyle="ModuleGraphText"',
    "CKeyScalerView": 'textStyle="ModuleGraphText"',
    "CLFODualWaveformView": ('textStyle="ModuleGraphText" leftArrowImage="iconPrev" rightArrowImage="iconNext" '
                             'editImage="iconEdit" randomImage="iconRandom"'),
    "CWaveformDropdown": ('textStyle="ModuleMenu" editImage="iconEdit" newImage="iconNew" randomImage="iconRandom" '
                          'leftArrowImage="iconPrev" rightArrowImage="iconNext" arrowWidth="16" arrowHeight="16" '
                          'arrowPadding="4" arrowSpacing="4"'),
    "COscWavetableView": ('textStyle="ModuleMenu" editImage="iconEdit" newImage="iconNew" randomImage="iconRandom" '
                          'leftArrowImage="iconPrev" rightArrowImage="iconNext" arrowWidth="16" arrowPadding="4" '
                          'arrowSpacing="4"'),
    "CSegmentedWaveformView": ('buttonOffStyle="ModuleSwitchOff" buttonOnStyle="ModuleSwitchOn" buttonWidth="20" '
                               'buttonHeight="16" buttonSpacing="4" settingsImage="iconSettings"'),
    "CXYView": 'showAxis="true"',
}


class Module:
    def __init__(self, prefix, chunk, enable, displays=(), display_height=64, main=(), knobs=(), menus=(),
                 switches=(), scales=(), waves=(), skip=(), title=None):
        self.prefix, self.chunk, self.enable = prefix, chunk, enable
        self.displays, self.display_height = list(displays), display_height
        self.main, self.knobs, self.menus = list(main), list(knobs), list(menus)
        self.switches, self.scales, self.waves, self.skip = list(switches), list(scales), list(waves), list(skip)
        self.title = title


def D(element, x, w, attrs="", y=0, h=None):
    return (element, x, y, w, h, attrs)


OSC_PITCH = ["oc", "sm", "ct", "ft"]
OSC_COMMON = ["vl", "a1", "pb", "pt", "dr", "ds", "rf", "va"]
UNISON = ["mx", "mc", "ns", "sc", "ps", "pc"]

SYNTH = [
    Module("basicOsc", "Basic Oscillator", "bp", [D("CWaveformDropdown", 0, 256, 'controlId="w1"')],
           main=["oc", "sm", "ft", "vl"],
           knobs=["ct", "a1", "p1", "n1", "r1", "pb", "pt", "dr", "ds", "rf", "va"] + UNISON + ["ts", "pr"],
           menus=["g1", "nv", "um", "fo", "vt"], switches=["sn", "st", "ut"], scales=["pq"]),
    Module("wavetableOsc", "Wavetable Oscillator", "bp", [D("COscWavetableView", 0, 256)],
           main=["oc", "sm", "wi", "vl"],
           knobs=["ct", "ft", "a1", "p1", "n1", "r1", "pb", "pt", "dr", "ds", "rf", "xs"] + UNISON + ["ts", "pr"],
           menus=["g1", "nv", "um", "fo", "vt"], switches=["sn", "st", "xt", "ut"], scales=["pq"]),
    Module("vaOsc", "VA Oscillator", "bp", [D("CSegmentedWaveformView", 0, 256)],
           main=["oc", "sm", "ft", "vl"],
           knobs=["ct", "a1", "p1", "wi", "zi", "sv", "sp", "ss", "pb", "pt", "dr", "ds", "rf", "va"] + UNISON +
           ["xs", "zs", "pr", "dx", "dz", "dp"],
           menus=["nv", "um", "rq", "al", "fo", "vt"], switches=["sn", "st", "ut"], scales=["pq"]),
    Module("modulatorOsc", "Modulator", "bp", [D("CWaveformDropdown", 0, 256, 'controlId="wf"')],
           main=["oc", "sm", "ft", "vl"],
           knobs=["ct", "ph", "tn", "dc", "r1", "fb", "pb", "pt", "dr", "ds", "rf"],
           menus=["al", "hn", "fs", "fo", "mb"], switches=["fy", "st"], scales=["pq"]),
    Module("granularOsc", "Granular Oscillator", "bp",
           [D("CWaveformDropdown", 0, 256, 'controlId="wf"', 0, 32), D("CGrainEnvelopeView", 0, 256, "", 36, 36)],
           main=["po", "gl", "gi", "vl"],
           knobs=["oc", "sm", "ct", "ft", "pa", "di", "or", "os", "gr", "gs", "ir", "is", "tr", "vr", "pr", "ps",
                  "pc", "at", "as", "rt", "rs", "pb", "pt", "dr", "ds", "rf"] + ["mx", "mc", "ns", "sc"],
           menus=["nv", "mg", "um", "gt", "bm", "b3", "rd", "rv", "rp", "ro", "rl", "re", "rn", "rc", "fo", "vt"],
           switches=["gk", "sn", "st", "ut"], scales=["pq"]),
    Module("additiveOsc", "Additive Oscillator", "bp", [D("CAdditiveOscView", 0, 256)],
           main=["oc", "sm", "ft", "vl"],
           knobs=["ct", "pb", "pt", "dr", "ds", "rf"] + ["a%d" % i for i in range(1, 9)] + ["f%d" % i for i in range(1, 9)],
           menus=["fo", "vt"], switches=["sn", "st"], scales=["pq"]),
    Module("vectorOsc", "Vector Oscillator", "bp",
           [D("CXYView", 0, 72, 'xAxisParameter="wi" yAxisParameter="zi"')] +
           [D("CWaveformDropdown", 80 + 88 * (i % 2), 84, 'controlId="w%d"' % (i + 1), 38 * (i // 2), 34)
            for i in range(4)],
           main=["oc", "sm", "ft", "vl"],
           knobs=["ct", "wi", "zi", "pb", "pt", "dr", "ds", "rf"] +
           [k % i for i in range(1, 5) for k in ("v%d", "a%d", "n%d", "f%d", "p%d", "r%d")],
           menus=["ve"] + ["g%d" % i for i in range(1, 5)] + ["fo", "vt"], switches=["sn", "st"], scales=["pq"],
           skip=["h1", "h2", "h3", "h4", "t1", "t2", "t3", "t4"]),
]

FILTER_COMMON = ["gn", "dr", "pg", "ks"]
FILTERS = [
    Module("digitalFilter", "Digital Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "c2", "dr"], knobs=["gn", "pg", "ks", "fm", "fp", "t1", "t2", "at", "de", "ts"],
           menus=["ft", "fs"], switches=["bo"]),
    Module("vanalogFilter", "VAnalog Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "c2", "dr"], knobs=["gn", "pg", "ks", "fm", "fp", "s1", "s2", "t1", "t2"],
           menus=["ft", "am", "fs"], switches=["bo"]),
    Module("ladderFilter", "Ladder Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "dr", "gn"], knobs=["pg", "ks", "va"], menus=["ft", "am", "fs"], switches=["bo", "ac"]),
    Module("diodeLadderFilter", "Diode Ladder Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "dr", "gn"], knobs=["pg", "ks", "va"], menus=["ft", "am", "fs"], switches=["bo", "ac"]),
    Module("stateVariableFilter", "State Variable Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "dr", "gn"], knobs=["pg", "ks", "t1", "va"], menus=["ft", "am", "fs"],
           switches=["bo", "ac"]),
    Module("combFilter", "Comb Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "fm", "dr"], knobs=["gn", "pg", "ks", "lf", "lg", "hf", "hg", "at", "de", "ts"],
           menus=["ft", "lt", "ht", "fs"]),
    Module("phaserFilter", "Phaser Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "sp", "fm"], knobs=["c2", "gn", "dr", "pg", "ks"], menus=["ft", "fs"]),
    Module("biteFilter", "Bite Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "re", "dr", "gn"], knobs=["pg", "ks", "va"], menus=["ft", "am", "fs"], switches=["bo", "ac"]),
    Module("formantFilter", "Formant Filter", "bp", [D("CFilterSpectrumView", 0, 256)],
           main=["cf", "fi", "re", "sp"], knobs=["gn", "dr", "pg", "ks"], menus=["f1", "f2", "fs"]),
    Module("waveshaper", "Waveshaper", "bp",
           [D("CWaveshaperView", 0, 124), D("CWaveshaperCurveView", 132, 124)],
           main=["dr", "am", "dc", "vl"], knobs=["sm", "cl"], menus=["tp"],
           switches=["hp", "ce", "pl", "rn", "xq", "yq", "sg"]),
    Module("operator", "Operator", "bp", [], main=["of", "1v", "o2", "2v"], menus=["tp"]),
]

EFFECTS = [
    Module("delay", "Echo", "bp",
           [D("CEQ2View", 0, 124), D("CDriveView", 132, 124, 'parameterGroupId="cv"')],
           main=["ld", "rd", "fb", "am"], knobs=["sw", "pn", "dr", "lc", "lg", "lp", "hg"],
           menus=["dl", "d2", "lt", "ht"], switches=["sm", "pp", "on"]),
    Module("tremolo", "Tremolo", "bp", [], main=["am", "rt", "ph", "td"], menus=["wt", "bm", "b3"], switches=["sm"]),
    Module("reverb", "Reverb", "bp", [],
           main=["sz", "tm", "lp", "am"],
           knobs=["df", "dn", "dr", "ms", "sw", "ss", "pn", "el", "ds", "hp", "hg", "l2", "lg", "ef", "ei", "er", "tg"],
           menus=["rt"], switches=["le", "ee"]),
    Module("compressor", "Compressor", "bp", [D("CCompressionView", 0, 256)],
           main=["th", "rt", "at", "rl"], knobs=["kn", "gn"], menus=["sc"]),
    Module("filterbank", "FilterBank", "bp", [],
           main=["cf", "re", "dr", "am"],
           knobs=["pg"] + ["b%d%s" % (i, k) for i in range(1, 9) for k in ("cf", "re", "gn")],
           menus=["b%dtp" % i for i in range(1, 9)], switches=["bo", "ac"],
           skip=["b%drv" % i for i in range(1, 9)]),
    Module("distortion", "Distortion", "bp", [D("CDriveView", 0, 256, 'parameterGroupId="cv"')],
           main=["dr", "bs", "1g", "2g"], knobs=["am", "1c", "2c", "lc", "lg", "hc", "hg", "at", "de", "wt"],
           menus=["1t", "2t", "lt", "ht"]),
    Module("loFi", "LoFi", "bp", [D("CLoFiView", 0, 256)], main=["bd", "sh", "cf", "re"], knobs=["am", "po"]),
    Module("eq", "EQ", "bp", [D("CEQ4View", 0, 256)],
           main=["1g", "2g", "3g", "4g"],
           knobs=["1f", "2f", "2r", "3f", "3r", "4f", "0f", "5f", "1t", "4t"], menus=["0s", "5s"],
           switches=["0t", "5t"]),
    Module("ensemble", "Ensemble", "bp",
           [D("CEQ2View", 0, 124), D("CDriveView", 132, 124, 'parameterGroupId="cv"')],
           main=["am", "ss", "id", "cd"],
           knobs=["ph", "c2", "c3", "ds", "sd", "s2", "s3", "mr", "m2", "m3", "pn", "lc", "lg", "lp", "hg"],
           menus=["ns", "lt", "ht"], switches=["ee", "de"]),
    Module("phaser", "Phaser", "bp", [D("CPhaserSpectrumView", 0, 256)],
           main=["cf", "fb", "mr", "am"], knobs=["sp", "cd", "sd", "ph", "td"], menus=["ns", "wt", "bm", "b3"],
           switches=["sm"]),
    Module("vocoder", "Vocoder", "bp", [D("CVocoderAnalysisView", 0, 256)],
           main=["ea", "ci", "cf", "gn"], knobs=["ca", "cd", "cc"],
           menus=["cm"] + ["%Xm" % i for i in range(16)]),
    Module("chorus", "Chorus", "bp", [D("CChorusSpectrumView", 0, 256)],
           main=["ma", "mr", "fb", "am"], knobs=["dl", "dr", "ph", "td", "sw", "pn"], menus=["wt", "bm", "b3"],
           switches=["sm"]),
]

SOURCES = [
    Module("adsrEnvelope", "ADSR Envelope", "by", [D("CADSREnvelopeView", 0, 256)],
           main=["at", "dt", "sl", "rt"],
           knobs=["il", "al", "fl", "as", "ds", "rs", "ea", "dr", "bd", "lg", "ks", "va"],
           menus=["et", "tr"], switches=["sb", "bp", "os", "ri"]),
    Module("multistageEnvelope", "Multistage Envelope", "by", [D("CMultistageEnvelopeView", 0, 256)],
           main=["ea", "el", "dr", "lg"], knobs=["il", "ks", "bd", "nl"], menus=["tr"], switches=["sb", "bp", "ri"]),
    Module("lfo", "LFO", "by", [D("CLFODualWaveformView", 0, 164), D("CDAREnvelopeView", 172, 84)],
           main=["fq", "vl", "ph", "wi"],
           knobs=["nv", "nc", "n1", "bd", "sh", "gt", "dt", "at", "as", "rt", "rs", "fl"],
           menus=["st", "md", "bm", "b3", "tr"], switches=["sm"]),
    Module("noise", "Noise LFO", "by", [D("CNoiseView", 0, 164), D("CDAREnvelopeView", 172, 84)],
           main=["fq", "nv", "sa", "sr"], knobs=["st", "vl", "bd", "dt", "at", "as", "rt", "rs", "fl"],
           menus=["md", "sh", "ex", "nt", "op", "bm", "b3", "tr"], switches=["sm"]),
    Module("sequencer", "Sequencer LFO", "by", [D("CMultistageLFOView", 0, 256)],
           main=["fq", "vl", "n1", "wi"],
           knobs=["dc", "nv", "nc", "bd", "gt", "qt", "dt", "at", "as", "rt", "rs", "fl"],
           menus=["st", "bm", "b3", "tr"], switches=["md", "sm"], skip=["em"]),
    Module("keyscaler", "Key Scaler", "by", [D("CKeyScalerView", 0, 256)], knobs=["it", "xq", "yq"], menus=["sr"],
           switches=["bp", "sg"]),
]


def load_metadata():
    root = ET.parse(METADATA).getroot()
    lists = {}
    for vl in root.iter("ValueList"):
        lists[vl.get("id")] = [i.get("text") or "" for i in vl.findall("Item")]
    chunks = {}
    for c in root.iter("ParameterChunk"):
        chunks[c.get("name")] = {p.get("id"): p for p in c.findall("Parameter")}
    return chunks, lists


def text_width(text, size):
    # DejaVu Sans advances in ems, near enough for fitting labels.
    narrow = set("iljtfI.,:;!|' ")
    wide = set("mwMW")
    em = 0.0
    for ch in text:
        em += 0.32 if ch in narrow else 0.9 if ch in wide else 0.72 if ch.isupper() or ch.isdigit() else 0.6
    return em * size


BIPOLAR = re.compile(r"^(Pan|Fine|Coarse|Octave|Bias|Balance|Tone|Skew|Asymmetry|DC Offset|Bass|Treble|"
                     r"(Pre |Late |Early )?(Low|High) Gain|Mid \d Gain)( \d)?$")


def bipolar(param):
    """Values with their origin at the centre get the knob whose arc starts there."""
    return param.get("defaultValue") == "64" and bool(BIPOLAR.match(param.get("name") or ""))


def label_of(param, cell=64, size=11):
    """The parameter's name, shortened until it fits a cell of that width."""
    name = param.get("name")
    number = ""
    numbered = re.match(r"^(.*\D) (\d+)$", name)
    if numbered and name not in SHORT:
        name, number = numbered.group(1), " " + numbered.group(2)
    name = SHORT.get(name, name)
    if text_width(name + number, size) > cell:
        name = SHORTER.get(name, name)
        band = re.match(r"^Band (\d+) (.+)$", name)
        if band:
            name = "B%s %s" % (band.group(1), SHORTER.get(band.group(2), band.group(2)))
    return name + number


def esc(text):
    return text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


class Layout:
    """Cells flow down a column and into the next column when the panel height is used up; with a
    width limit the last column holds only what fits and rows past it find no place."""

    def __init__(self, height, max_width=None):
        self.height = height
        self.max_width = max_width
        self.column = 0
        self.y = TOP
        self.lines = []
        self.used_columns = 1
        self.tops = {}

    def x0(self):
        return 8 + self.column * (COLUMN + GAP)

    def room(self):
        """The width the current column offers."""
        if self.max_width is None:
            return COLUMN
        return max(0, min(COLUMN, self.max_width - 8 - self.x0()))

    def new_group(self):
        if self.y > TOP:
            self.y += GAP - 4

    def row(self, h, w=0):
        """The top left corner and the width of a row of height h at least w wide, or None."""
        if self.y + h > self.height - 4:
            self.column += 1
            self.used_columns = self.column + 1
            self.y = self.tops.get(self.column, TOP)
        if self.room() < max(w, 1):
            return None
        top = self.y
        self.y += h + 4
        return self.x0(), top, self.room()


def header(m, width):
    """The title row: the module's switch, its name and its preset menu icons."""
    return [
        '<COnOffButton controlId="%s" left="8" top="4" right="24" bottom="20" backgroundImageId="toggle16" '
        'onValue="0" offValue="1" tooltipText="Module on or off"/>' % m.enable,
        '<CTextLabel text="#name" left="28" top="2" right="%d" bottom="22" textStyle="ModuleTitle"/>' % (width - 68),
        '<CPresetDropdown left="%d" top="4" right="%d" bottom="20" backgroundImageId="iconLoad" '
        'loadRandomImage="iconLoadRandom" helpImage="iconHelp" secondAction="ModuleActionLoadRandom" '
        'thirdAction="ModuleActionHelp" iconSpacing="4" tooltipText="Module presets"/>' % (width - 64, width - 8),
    ]


def display_lines(m, x, y, placed, displays=None):
    """The module's display elements with their top left corner at (x, y), one column wide unless
    given stretched."""
    displays = stretched(m.displays, COLUMN) if displays is None else displays
    body = []
    for (element, dx, dy, w, h, attrs) in displays:
        h = m.display_height if h is None else h
        colours = " ".join('%s="%s"' % (a, COLOURS[a]) for a in DISPLAY_COLOURS.get(element, []))
        extra = DISPLAY_EXTRA.get(element, "")
        parts = [element, 'left="%d" top="%d" right="%d" bottom="%d"' % (x + dx, y + dy, x + dx + w, y + dy + h)]
        for a in (attrs, colours, extra):
            if a:
                parts.append(a)
        body.append("<%s/>" % " ".join(parts))
        for pid in re.findall(r'controlId="([^"]+)"', attrs):
            placed.add(pid)
    return body


def build_compact(m, chunks, name, width, height, cell):
    """A small panel of the title row, the display where it fits and the main knobs, for the insert
    slots and the narrow sizes."""
    params = chunks[m.chunk]
    body = []
    ids = m.main[: (width - 8) // cell]
    x = (width - cell * len(ids)) // 2 // 4 * 4
    y = TOP
    if m.displays and TOP + m.display_height + GAP + MAIN_H <= height - 8 and width >= COLUMN + 16:
        body += display_lines(m, (width - COLUMN) // 2, TOP, set())
        y = TOP + m.display_height + GAP
    else:
        y = TOP + max(0, (height - TOP - 8 - MAIN_H) // 2) // 4 * 4
    for pid in ids:
        p = params[pid]
        kx = x + (cell - 48) // 2
        body.append('<CMultiKnob controlId="%s" left="%d" top="%d" right="%d" bottom="%d" backgroundImageId="%s" '
                    'tooltipText="%s"/>' % (pid, kx, y, kx + 48, y + 48, "knob48Bi" if bipolar(p) else "knob48",
                                            esc(p.get("name"))))
        body.append('<CTextLabel text="%s" left="%d" top="%d" right="%d" bottom="%d" textStyle="ModuleKnobLabel"/>'
                    % (esc(label_of(p, cell)), x, y + 48, x + cell, y + 60))
        x += cell
    lines = ['<CTemplate name="%s" dataChunk="%s">' % (name, m.chunk),
             '  <CViewContainer left="0" top="0" right="%d" bottom="%d" backgroundStyle="ModulePanel">' % (width, height)]
    lines += ["    " + l for l in header(m, width) + body]
    lines += ["  </CViewContainer>", "</CTemplate>"]
    return lines


def stretched(displays, wide):
    """Display elements drawn on a 256 px column, stretched to a width on the 4 px grid."""
    def at(v):
        return int(round(v * wide / 256.0 / 4.0)) * 4

    return [(element, at(dx), dy, at(dx + w) - at(dx), h, attrs) for (element, dx, dy, w, h, attrs) in displays]


def wide_displays(m):
    """The display elements stretched over two columns, for the Maximized panels."""
    return stretched(m.displays, 2 * COLUMN + GAP)


def build_module_in_order(m, chunks, lists, height, order, switches_per_row=COLUMN // CELL, max_width=None,
                          mode="Default"):
    """A Default or Maximized panel with its groups in that order: (template lines, parameters placed,
    width). With a width limit the groups take what fits and leave the rest to the Maximized panel."""
    params = chunks[m.chunk]
    lay = Layout(height, max_width)
    placed = set()

    def param(pid):
        if pid not in params:
            raise SystemExit("%s has no parameter %s" % (m.chunk, pid))
        placed.add(pid)
        return params[pid]

    body = []
    if m.displays:
        x, y, _ = lay.row(m.display_height)
        body += display_lines(m, x, y, placed, wide_displays(m) if mode == "Maximized" else None)
        lay.new_group()
        if mode == "Maximized":
            # The second column starts under the wide display.
            lay.tops[1] = lay.y

    def knob_rows(ids, size, image, style, cell_h):
        i = 0
        while i < len(ids):
            spot = lay.row(cell_h, CELL)
            if spot is None:
                return
            x, y, room = spot
            count = min(COLUMN // CELL, room // CELL)
            for k, pid in enumerate(ids[i:i + count]):
                p = param(pid)
                cx = x + k * CELL
                kx = cx + (CELL - size) // 2
                strip = image + "Bi" if bipolar(p) else image
                body.append('<CMultiKnob controlId="%s" left="%d" top="%d" right="%d" bottom="%d" backgroundImageId="%s" '
                            'tooltipText="%s"/>' % (pid, kx, y, kx + size, y + size, strip, esc(p.get("name"))))
                lh = 12
                body.append('<CTextLabel text="%s" left="%d" top="%d" right="%d" bottom="%d" textStyle="%s"/>'
                            % (esc(label_of(p)), cx, y + size, cx + CELL, y + size + lh, style))
            i += count

    # A stepped value without a list of names reads better on a knob, which shows its number.
    menu_ids = [pid for pid in m.menus if params[pid].get("valuesList")]
    knob_ids = m.knobs + [pid for pid in m.menus if not params[pid].get("valuesList")]
    if m.main:
        knob_rows(m.main, 48, "knob48", "ModuleKnobLabel", MAIN_H)
        lay.new_group()
    def small_knobs():
        if knob_ids:
            knob_rows(knob_ids, 32, "knob32", "ModuleSmallLabel", SMALL_H)
            lay.new_group()

    def switches():
        if m.switches:
            i = 0
            while i < len(m.switches):
                spot = lay.row(SWITCH_H - 4, CELL)
                if spot is None:
                    break
                x, y, room = spot
                count = min(switches_per_row, room // CELL)
                for k, pid in enumerate(m.switches[i:i + count]):
                    p = param(pid)
                    cx = x + k * CELL
                    body.append('<COnOffButton controlId="%s" left="%d" top="%d" right="%d" bottom="%d" text="%s" '
                                'offStyle="ModuleSwitchOff" onStyle="ModuleSwitchOn" tooltipText="%s"/>'
                                % (pid, cx, y, cx + CELL - 4, y + 20, esc(label_of(p, CELL - 12, 10)), esc(p.get("name"))))
                i += count
            lay.new_group()


    def menu_rows():
        menus = [("menu", pid) for pid in menu_ids] + [("scale", pid) for pid in m.scales]
        if menus:
            # Menu cells of three widths by the longest entry; a row takes cells while they fit.
            cells = []
            for kind, pid in menus:
                p = params[pid]
                items = lists.get(p.get("valuesList"), [])
                longest = max([text_width(t, 11) for t in items] + [text_width("00000000", 11)])
                third, half = COLUMN // 3 // 4 * 4, COLUMN // 2
                w = third if longest <= third - 16 else half if longest <= half - 16 else COLUMN
                cells.append((kind, pid, p, w))
            i = 0
            while i < len(cells):
                spot = lay.row(MENU_H, cells[i][3])
                if spot is None:
                    # A cell too wide for what is left gives way to the narrower ones after it.
                    i += 1
                    continue
                x, y, room = spot
                row = [cells[i]]
                used = cells[i][3]
                i += 1
                while i < len(cells) and used + cells[i][3] <= room:
                    row.append(cells[i])
                    used += cells[i][3]
                    i += 1
                cx = x
                for kind, pid, p, w in row:
                    param(pid)
                    body.append('<CTextLabel text="%s" left="%d" top="%d" right="%d" bottom="%d" textStyle="ModuleMenuLabel"/>'
                                % (esc(label_of(p)), cx, y, cx + w - 4, y + 12))
                    element = "CScaleDropdown" if kind == "scale" else "COptionMenu"
                    body.append('<%s controlId="%s" left="%d" top="%d" right="%d" bottom="%d" textStyle="ModuleMenu" '
                                'tooltipText="%s"/>' % (element, pid, cx, y + 14, cx + w - 4, y + 34,
                                                          esc(p.get("name"))))
                    cx += w
            lay.new_group()

    groups = {"knobs": small_knobs, "switches": switches, "menus": menu_rows}
    for name in order:
        groups[name]()

    # The last column is as wide as what it holds; a panel is never narrower than the title row
    # needs for a module's full name.
    rights = [int(r) for line in body for r in re.findall(r'right="(\d+)"', line)]
    width = max(rights + [MIN_WIDTH - 8]) + 8
    head = header(m, width)
    placed.add(m.enable)
    lines = ['<CTemplate name="%s%sTemplate" dataChunk="%s">' % (m.prefix, mode, m.chunk),
             '  <CViewContainer left="0" top="0" right="%d" bottom="%d" backgroundStyle="ModulePanel">' % (width, height)]
    lines += ["    " + l for l in head + body]
    lines += ["  </CViewContainer>", "</CTemplate>"]
    return lines, placed, width


def build_module(m, chunks, lists, height, max_width=None, mode="Default"):
    """Of the group orders (small knobs, switches, menus after the main knobs), with the switches in
    rows or stacked, the one that places the most controls, and of those the narrowest."""
    best = None
    for per_row in (COLUMN // CELL, 1):
        for order in itertools.permutations(["knobs", "switches", "menus"]):
            result = build_module_in_order(m, chunks, lists, height, order, per_row, max_width, mode)
            if best is None or (-len(result[1]), result[2]) < (-len(best[1]), best[2]):
                best = result
    return best


def check_coverage(m, chunks, placed):
    """Lists the parameters of the kind that neither a control nor a display of the panel holds."""
    params = chunks[m.chunk]
    left = []
    for pid, p in params.items():
        kind = p.get("type")
        if pid in placed or pid in m.skip or kind in ("string", "userInterface", "moduleport"):
            continue
        left.append("%s (%s)" % (pid, p.get("name")))
    return left


STYLES = """<Style name="ModulePanel" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4"
       topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4"/>
<Style name="ModuleTitle" foreColor="Text" font="Title" textAlign="Left" transparent="true"/>
<Style name="ModuleKnobLabel" foreColor="TextSecondary" font="Label" textAlign="Center" transparent="true"/>
<Style name="ModuleSmallLabel" foreColor="TextSecondary" font="Small" textAlign="Center" transparent="true"/>
<Style name="ModuleMenuLabel" foreColor="TextSecondary" font="Small" textAlign="Left" transparent="true"/>
<Style name="ModuleMenu" backColor="Raised" frameColor="Outline" foreColor="Text" font="Value" textAlign="Left"
       textMargin="4" lineWidth="1" topLeftRadius="3" topRightRadius="3" bottomLeftRadius="3"
       bottomRightRadius="3"/>
<Style name="ModuleSwitchOff" backColor="Raised" frameColor="Outline" foreColor="TextSecondary" font="Small"
       textAlign="Center" lineWidth="1" topLeftRadius="3" topRightRadius="3" bottomLeftRadius="3"
       bottomRightRadius="3"/>
<Style name="ModuleSwitchOn" backColor="Accent" frameColor="Accent" foreColor="AccentText" font="Small"
       textAlign="Center" lineWidth="1" topLeftRadius="3" topRightRadius="3" bottomLeftRadius="3"
       bottomRightRadius="3"/>
<Style name="ModuleGraphText" foreColor="TextSecondary" font="Small" textAlign="Right" transparent="true"/>"""

GROUPS = [("Sound modules: oscillators, filters, the waveshaper and the operator", SYNTH + FILTERS, MODULE_HEIGHT,
           MODULE_STRIP),
          ("Effect modules", EFFECTS, MODULE_HEIGHT, INSERT_PAGE),
          ("Modulation sources", SOURCES, SOURCE_HEIGHT, SOURCE_STRIP)]


# The insert slots' pages are named by the slot's effect type.
INSERT_NAMES = {"Distortion": "distortionFXTemplate", "LoFi": "loFiFXTemplate", "Ensemble": "ensembleFXTemplate",
                "Phaser": "phaserFXTemplate", "EQ": "eqFXTemplate", "Vocoder": "vocoderFXTemplate",
                "Echo": "delayFXTemplate", "Chorus": "chorusFXTemplate", "Tremolo": "tremoloTemplate",
                "Reverb": "reverbFXTemplate", "Compressor": "compressorFXTemplate",
                "FilterBank": "filterbankFXTemplate"}


def generate(report):
    chunks, lists = load_metadata()
    out = []
    for title, modules, height, strip in GROUPS:
        out.append("<!-- %s: Default panels, %d px high, at most %d px wide -->" % (title, height, strip))
        for m in modules:
            lines, placed, width = build_module(m, chunks, lists, height, strip)
            out += lines
            left = check_coverage(m, chunks, placed)
            if report and left:
                print("%s Default: no control for %s" % (m.chunk, ", ".join(left)), file=sys.stderr)
        out.append("")
    # Narrow panels: the title row and the main knobs. The first template of each strip's table
    # (a Narrow one, the envelope's Minimized one) gives the strip the height of its panel row.
    for title, modules, height, _ in GROUPS:
        out.append("<!-- %s: Narrow panels -->" % title)
        for m in modules:
            if m.main:
                out += build_compact(m, chunks, m.prefix + "NarrowTemplate", 288, height, 64)
        out.append("")
    out.append("<!-- The envelope's Minimized panel: the modulation source strip's first template -->")
    out += build_compact(SOURCES[0], chunks, "adsrEnvelopeMinimizedTemplate", 288, SOURCE_HEIGHT, 64)
    out.append("")
    out.append("<!-- Insert effect pages: the slot's effect with its main controls -->")
    for m in EFFECTS:
        out += build_compact(m, chunks, INSERT_NAMES[m.chunk], INSERT_SIZE[0], INSERT_SIZE[1], 56)
    out.append("")
    for title, modules, height, _ in GROUPS:
        out.append("<!-- %s: Maximized panels, every control beside a display two columns wide -->" % title)
        for m in modules:
            lines, placed, width = build_module(m, chunks, lists, height, None, "Maximized")
            out += lines
            left = check_coverage(m, chunks, placed)
            if report and left:
                print("%s Maximized: no control for %s" % (m.chunk, ", ".join(left)), file=sys.stderr)
        out.append("")
    lines = []
    for line in out:
        lines += wrap(line)
    return "\n".join(lines), STYLES


def wrap(line, limit=118):
    """Breaks an element's attributes over lines aligned under its first attribute."""
    if len(line) <= limit:
        return [line]
    m = re.match(r'^(\s*<\w+ )(.*?)(/?>)$', line)
    if not m:
        return [line]
    head, attrs, close = m.groups()
    parts = re.findall(r'\w+="[^"]*"', attrs)
    out, cur = [], head
    indent = " " * len(head)
    for a in parts:
        if cur.strip() and len(cur) + len(a) + 1 > limit and cur != head:
            out.append(cur.rstrip())
            cur = indent
        cur += a + " "
    out.append(cur.rstrip() + close)
    return out


def replace_section(path, begin, end, text):
    with open(path, encoding="utf-8") as f:
        content = f.read()
    a = content.index(begin) + len(begin)
    b = content.index(end)
    content = content[:a] + "\n" + text.rstrip() + "\n\n" + content[b:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--write", action="store_true", help="replace the sections of the VL3 Default files")
    parser.add_argument("--report", action="store_true", help="list parameters left without a control")
    args = parser.parse_args()
    interface, styles = generate(args.report)
    if args.write:
        replace_section(os.path.join(SKIN, "interface.xml"), "<!-- Module templates -->",
                        "<!-- End of module templates -->", interface)
        replace_section(os.path.join(SKIN, "styles.xml"), "<!-- Module templates -->",
                        "<!-- End of module templates -->", styles)
    else:
        print(interface)
        print(styles)


if __name__ == "__main__":
    main()
