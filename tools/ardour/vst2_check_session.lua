-- Headless Ardour session for the VST2 check: a MIDI track with Velmora 3 as its instrument,
-- driven by the check-note processor, exported as a WAV file of two seconds.
local dir = assert (os.getenv ("VELMORA_CHECK_DIR"))
local name = os.getenv ("VELMORA_CHECK_PLUGIN") or "Velmora 3"

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:current_backend_name () == "Dummy")
local session = create_session (dir .. "/session", "velmora-check", 48000)
assert (session, "no session")

local info = ARDOUR.LuaAPI.new_plugin_info (name, ARDOUR.PluginType.LXVST)
assert (not info:isnil (), name .. " was not found on LXVST_PATH")
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                       true, info, nil, nil, 1, "Velmora",
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
assert (track, "no track")
local note = ARDOUR.LuaAPI.new_luaproc (Session, "Velmora Check Note")
assert (not note:isnil (), "the check-note processor was not found")
assert (track:add_processor_by_index (note, 0, nil, true) == 0)
print ("instrument:", track:nth_plugin (1):display_name ())

local export = Session:simple_export ()
assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348")) -- "WAV @ session-rate"
export:set_folder (dir)
export:set_name ("velmora-check")
export:set_range (0, 2 * 48000)
assert (export:run_export (), "export failed")
print ("exported")
Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
