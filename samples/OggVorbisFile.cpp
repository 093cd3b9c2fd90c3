/*
 * Decodes Ogg Vorbis audio through libvorbisfile, which reads, seeks and asks for the position on
 * a CMyStream by way of three callbacks. Opening puts the stream and the decoder structure into
 * one SState, copies format, length and comments into members, and stores the state last, so a
 * failed open leaves the object closed. Read then decodes from that state. Close clears the
 * decoder before the state, and with it the stream, is destroyed.
 */
#include "samples/OggVorbisFile.h"

#include "foundation/Stream.h"
#include "samples/RiffFile.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

// Held by pointer, so the decoder structure keeps its address when Open hands the state over to
// m_State.
struct COggVorbisFile::SState
{
    OggVorbis_File file;
    std::unique_ptr<CMyStream> stream;
};

namespace
{
size_t ReadCallback(void* out, size_t size, size_t count, void* source)
{
    CMyStream* stream = static_cast<CMyStream*>(source);
    // The cap keeps the byte count within int32_t. The result counts whole elements: 10 bytes read
    // at size 4 are reported as 2.
    const size_t bytes = std::min<size_t>(size * count, 0x40000000);
    if (size == 0 || bytes == 0)
        return 0;
    const int32_t read = stream->Read(out, static_cast<int32_t>(bytes));
    return read > 0 ? static_cast<size_t>(read) / size : 0;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    CMyStream* stream = static_cast<CMyStream*>(source);
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += stream->GetPosition();
    else if (whence == SEEK_END)
        target += stream->GetSize();
    // The end itself is a valid target, since libvorbisfile seeks there to learn the length of the
    // stream.
    if (target < 0 || target > stream->GetSize())
        return -1;
    SkipStreamBytes(stream, target - stream->GetPosition());
    return stream->GetPosition() == target ? 0 : -1;
}

long TellCallback(void* source)
{
    return static_cast<CMyStream*>(source)->GetPosition();
}
} // namespace

COggVorbisFile::COggVorbisFile() = default;

COggVorbisFile::~COggVorbisFile()
{
    Close();
}

bool COggVorbisFile::Open(const char* path)
{
    Close();
    CMyStream* stream = path ? OpenFileStreamForReading(path) : nullptr;
    if (stream && !stream->IsOpen())
    {
        delete stream;
        stream = nullptr;
    }
    return stream && Open(stream);
}

bool COggVorbisFile::Open(CMyStream* stream)
{
    Close();
    if (!stream)
        return false;
    auto state = std::make_unique<SState>();
    // From here on an early return deletes the stream along with the state.
    state->stream.reset(stream);
    // Closing is ours: the stream is owned by the state.
    const ov_callbacks callbacks = {ReadCallback, SeekCallback, nullptr, TellCallback};
    if (ov_open_callbacks(stream, &state->file, nullptr, 0, callbacks) != 0)
        return false;
    const vorbis_info* info = ov_info(&state->file, -1);
    if (!info || info->channels < 1 || info->rate < 1)
    {
        ov_clear(&state->file);
        return false;
    }
    m_Channels = info->channels;
    m_SampleRate = static_cast<int32_t>(std::min<long>(info->rate, INT32_MAX));
    const ogg_int64_t total = ov_pcm_total(&state->file, -1);
    m_Frames = total >= 0 ? total : -1;
    if (const vorbis_comment* comment = ov_comment(&state->file, -1))
    {
        m_Vendor = comment->vendor ? comment->vendor : "";
        for (int i = 0; i < comment->comments; ++i)
            if (comment->user_comments[i])
                m_Comments.emplace_back(comment->user_comments[i],
                                        static_cast<size_t>(std::max(comment->comment_lengths[i], 0)));
    }
    m_State = std::move(state);
    m_Open = true;
    return true;
}

void COggVorbisFile::Close()
{
    if (m_Open)
        ov_clear(&m_State->file);
    m_State.reset();
    m_Open = false;
    m_Channels = m_SampleRate = 0;
    m_Frames = -1;
    m_Vendor.clear();
    m_Comments.clear();
}

int32_t COggVorbisFile::Read(void* out, int32_t bytes)
{
    if (!m_Open || !out || bytes <= 0)
        return 0;
    // Whole frames only, so that channels stay interleaved across reads.
    const int32_t frameBytes = 2 * m_Channels;
    // With two channels a frame is 4 bytes, so a request for 10 decodes at most 8; a request below
    // one frame returns 0, as at the end.
    bytes -= bytes % frameBytes;
    int32_t total = 0;
    int section = 0;
    int holes = 0;
    while (total < bytes)
    {
        const long n = ov_read(&m_State->file, static_cast<char*>(out) + total, bytes - total, 0, 2, 1, &section);
        if (n == 0)
            break;
        // One call passes over up to 15 holes; the sixteenth falls through to the error return.
        if (n == OV_HOLE && ++holes < 16)
            continue; // a gap in the data: decoding goes on after it
        // Bytes decoded before the fault are still handed out; -1 means this call produced none.
        if (n < 0)
            return total > 0 ? total : -1;
        // A later section with other channels would break the interleaving: the stream ends.
        const vorbis_info* info = ov_info(&m_State->file, section);
        if (!info || info->channels != m_Channels)
            break;
        total += static_cast<int32_t>(n);
    }
    return total;
}
