ardour {
	["type"]    = "dsp",
	name        = "Velmora Check A4",
	category    = "Utility",
	license     = "MIT",
	author      = "Velmora 3 checks",
	description = [[Passes MIDI through and strikes A4 every half second.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local elapsed = 0

function dsp_run (_, _, n_samples)
	local n = 1
	for _, b in pairs (midiin) do
		midiout[n] = b
		n = n + 1
	end
	-- Struck again and again: the host's locates before an export release held notes.
	if elapsed == 0 then
		midiout[n] = { time = 1, data = { 0x80, 69, 0 } }
		midiout[n + 1] = { time = 1, data = { 0x90, 69, 100 } }
	end
	elapsed = elapsed + n_samples
	if elapsed >= 24000 then
		elapsed = 0
	end
end
