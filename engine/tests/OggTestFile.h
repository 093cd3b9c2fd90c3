// Ogg Vorbis files for the tests, encoded with libvorbisenc from float samples.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vorbis/vorbisenc.h>

namespace enginetest
{
// Interleaved samples of `channels` channels at `rate`; false when the encoder refuses.
inline bool WriteOggFile(const std::string& path, const std::vector<float>& samples, int channels, int rate)
{
    // The encoder objects build on one another, info first, then the analysis state, then the
    // block, and are cleared in the reverse order at the end.
    vorbis_info info;
    vorbis_info_init(&info);
    // Nothing else exists yet when the encoder refuses, so the info is all that needs clearing.
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.5f) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "test");
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr;
    ogg_page page;
    // Once ok is false the short circuit skips the writes, so a null file never reaches fwrite.
    // Encoding itself carries on, and the cleanup below runs either way.
    auto writePage = [&] {
        ok = ok && std::fwrite(page.header, 1, size_t(page.header_len), file) == size_t(page.header_len) &&
             std::fwrite(page.body, 1, size_t(page.body_len), file) == size_t(page.body_len);
    };
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    // Flushing forces the headers out even on a partly filled page, so that the audio starts on a
    // page of its own, as Vorbis in Ogg requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        writePage();
    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                    writePage();
            }
        }
    };
    // The division drops an incomplete last frame.
    const size_t frames = samples.size() / size_t(channels);
    for (size_t done = 0; done < frames;)
    {
        const int n = int(std::min<size_t>(1024, frames - done));
        // The encoder wants one array per channel, so the interleaved samples are split up here.
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                buffer[c][i] = samples[(done + size_t(i)) * size_t(channels) + size_t(c)];
        vorbis_analysis_wrote(&dsp, n);
        drain();
        done += size_t(n);
    }
    // A count of 0 marks the end of the stream; the drain after it collects the blocks the encoder
    // was still holding back.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page) != 0)
        writePage();
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // The close comes first in the condition, so the file is closed even after a failed write, and
    // a failed close also gives false.
    if (file)
        ok = std::fclose(file) == 0 && ok;
    return ok;
}
// Sets the checksum of every whole page found in the bytes (after edits made inside them).
inline void FixOggChecksums(std::vector<char>& bytes)
{
    // 27 bytes is the fixed part of a page header; its last byte, at offset 26, holds the number
    // of segments.
    for (size_t at = 0; at + 27 <= bytes.size(); ++at)
    {
        if (std::memcmp(&bytes[at], "OggS", 4) != 0)
            continue;
        const size_t segments = uint8_t(bytes[at + 26]);
        if (at + 27 + segments > bytes.size())
            break;
        // The segment table lists the lengths that make up the body: 255, 255 and 10 give 520
        // bytes.
        size_t body = 0;
        for (size_t k = 0; k < segments; ++k)
            body += uint8_t(bytes[at + 27 + k]);
        // Not a whole page, so it is left alone and the search goes on at the next byte.
        if (at + 27 + segments + body > bytes.size())
            continue;
        ogg_page page;
        // The page points into the vector itself, so the checksum is written in place.
        page.header = reinterpret_cast<unsigned char*>(&bytes[at]);
        page.header_len = long(27 + segments);
        page.body = reinterpret_cast<unsigned char*>(&bytes[at + 27 + segments]);
        page.body_len = long(body);
        ogg_page_checksum_set(&page);
    }
}
} // namespace enginetest
