# The layers of the libraries: each folder names the folders directly below it that it may
# include and link. Everything reachable downwards is allowed; nothing upwards or sideways.
# docs/ARCHITECTURE.md draws the same order; CheckLayers.cmake enforces it on every #include.
set(VELMORA_LAYER_foundation "")
set(VELMORA_LAYER_platform/vstgui foundation)
set(VELMORA_LAYER_platform/audio foundation)
set(VELMORA_LAYER_platform/vst2 foundation)
set(VELMORA_LAYER_platform/vst3 foundation)
set(VELMORA_LAYER_platform/aax foundation)
set(VELMORA_LAYER_dsp foundation)
set(VELMORA_LAYER_samples dsp)
set(VELMORA_LAYER_presettree samples)
set(VELMORA_LAYER_waves presettree)
set(VELMORA_LAYER_content waves)
set(VELMORA_LAYER_engine content)
set(VELMORA_LAYER_modules/oscillators engine)
# The modulator module plays through the oscillators' render template and noise kernels.
set(VELMORA_LAYER_modules/modulators modules/oscillators)
set(VELMORA_LAYER_modules/vawavetable modules/oscillators)
set(VELMORA_LAYER_modules/filters engine)
set(VELMORA_LAYER_modules/effects engine)
# The composition of the sound modules: registers every module's creators with the tree.
set(VELMORA_LAYER_modules modules/modulators modules/vawavetable modules/filters modules/effects)
set(VELMORA_LAYER_presetfiles modules)
set(VELMORA_LAYER_gui/framework presetfiles platform/vstgui)
set(VELMORA_LAYER_gui/skins gui/framework)
set(VELMORA_LAYER_gui/controls gui/skins)
set(VELMORA_LAYER_gui/displays gui/controls)
set(VELMORA_LAYER_gui/modviews gui/displays)
set(VELMORA_LAYER_gui/editors gui/modviews)
# The preset browser: its lists, dropdowns, banks dialog, authoring tools and product pages.
set(VELMORA_LAYER_gui/browser gui/editors)
set(VELMORA_LAYER_gui/root gui/browser)
set(VELMORA_LAYER_hosts/vst2 gui/root platform/vst2)
set(VELMORA_LAYER_hosts/standalone hosts/vst2 platform/audio)
set(VELMORA_LAYER_hosts/vst3 gui/root platform/vst3)
set(VELMORA_LAYER_hosts/aax gui/root platform/aax)

# Folders in an order in which each comes after everything below it.
set(VELMORA_FOLDERS
  foundation platform/vstgui platform/audio platform/vst2 platform/vst3 platform/aax
  dsp samples presettree waves content engine
  modules/oscillators modules/modulators modules/vawavetable modules/filters modules/effects modules
  presetfiles
  gui/framework gui/skins gui/controls gui/displays gui/modviews gui/editors gui/browser gui/root
  hosts/vst2 hosts/standalone hosts/vst3 hosts/aax)

# Every folder reachable downwards from <folder> (itself excluded), nearest first.
function(velmora_layers_below folder out)
  set(result "")
  set(queue ${VELMORA_LAYER_${folder}})
  while(queue)
    list(POP_FRONT queue f)
    if(NOT f IN_LIST result)
      list(APPEND result ${f})
      list(APPEND queue ${VELMORA_LAYER_${f}})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
