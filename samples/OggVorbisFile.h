// An Ogg Vorbis file decoded with libvorbisfile over our file layer: stream information,
// comments, and reads of signed 16-bit little-endian interleaved samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMyStream;

class COggVorbisFile
{
public:
    COggVorbisFile();
    ~COggVorbisFile();
    COggVorbisFile(const COggVorbisFile&) = delete;
    COggVorbisFile& operator=(const COggVorbisFile&) = delete;

    // False when the file cannot be opened or is no Ogg Vorbis stream.
    bool Open(const char* path);
    // Takes ownership of the stream either way.
    bool Open(CMyStream* stream);
    void Close();
    bool IsOpen() const { return m_Open; }

    int32_t GetChannels() const { return m_Channels; }
    int32_t GetSampleRate() const { return m_SampleRate; }
    // Frames of the whole stream; -1 when the stream does not tell.
    int64_t GetFrameCount() const { return m_Frames; }
    const std::string& GetVendor() const { return m_Vendor; }
    const std::vector<std::string>& GetComments() const { return m_Comments; }

    // Decodes up to bytes bytes of signed 16-bit little-endian samples, interleaved by channel;
    // returns the bytes written, 0 at the end, negative on a fault that ends the stream.
    int32_t Read(void* out, int32_t bytes);

private:
    struct SState;
    std::unique_ptr<SState> m_State;
    bool m_Open = false;
    int32_t m_Channels = 0;
    int32_t m_SampleRate = 0;
    int64_t m_Frames = -1;
    std::string m_Vendor;
    std::vector<std::string> m_Comments;
};
