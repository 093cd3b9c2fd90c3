-- A headless session on the Dummy back end: one MIDI track with the A4 gate and Velmora 3,
-- three seconds exported as WAV into CHECK_DIR.
local dir = os.getenv ("CHECK_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session (dir .. "/session", "vst3check", 48000)
if not s then print ("FAIL: no session") return end
local pi = ARDOUR.LuaAPI.new_plugin_info ("Velmora 3", ARDOUR.PluginType.VST3)
if pi:isnil () then print ("FAIL: Velmora 3 is not among the VST3 plug-ins") return end
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, pi, nil, nil, 1, "Velmora",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front ()
local gate = ARDOUR.LuaAPI.new_plugin (Session, "Velmora Check A4", ARDOUR.PluginType.Lua, "")
if gate:isnil () then print ("FAIL: no A4 gate") return end
track:add_processor_by_index (gate, 0, nil, true)
print ("track", track:name ())
local i = 0
while true do
	local p = track:nth_processor (i)
	if p:isnil () then break end
	print ("processor", i, p:display_name ())
	i = i + 1
end
local e = Session:simple_export ()
e:set_name ("a4")
e:set_folder (dir)
e:set_range (0, 3 * 48000)
-- Ardour's own "WAV @ session-rate" preset.
local ok = e:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348") and e:check_outputs () and e:run_export ()
print ("export", ok)
Session:save_state ("", false, false, false, false, false)
close_session ()
