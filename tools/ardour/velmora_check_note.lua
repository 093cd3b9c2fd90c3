ardour {
    ["type"]    = "dsp",
    name        = "Velmora Check Note",
    category    = "Utility",
    license     = "MIT",
    author      = "Velmora 3 developers",
    description = [[Plays A4 (velocity 100) from the session start for one second, then releases it: the note of the VST2 check.]]
}

function dsp_ioconfig ()
    return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_run (_, _, n_samples)
    local out = 1
    -- Incoming MIDI passes through.
    for _, e in ipairs (midiin) do
        midiout[out] = e
        out = out + 1
    end
    if not Session:transport_rolling () then
        return
    end
    local first = Session:transport_sample ()
    local note_off_at = Session:nominal_sample_rate ()
    local function send (at, status, velocity)
        if at >= first and at < first + n_samples then
            midiout[out] = { time = at - first + 1, data = { status, 69, velocity } }
            out = out + 1
        end
    end
    send (0, 0x90, 100)
    send (note_off_at, 0x80, 0)
end
