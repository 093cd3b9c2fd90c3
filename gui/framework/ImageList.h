// The image object of the skins: one bitmap holding a vertical strip of equally sized frames (knob
// positions, button states), resampled once to its on-screen size and drawn one frame at a time.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <cstdint>
#include <string>
#include <vector>

// What a skin's image entry tells an image list. The skin library's own entry derives from it.
struct SImageListSource
{
    int32_t imageCount = 1;      // frames in the strip
    int32_t declaredHeight = 0;  // the entry's height, already scaled to the skin
    int32_t declaredWidth = 0;   // the same for its width (0: not declared)
    bool hasHighResolution = false;
    bool used = false;           // set by the image list made from it
    std::string path;
    std::string highResolutionPath;
};

class CMyImageList : public VSTGUI::CBaseObject
{
public:
    // From a skin's image entry at the skin's scale in percent. A missing or undecodable file gives
    // a list with no frames. frame may be null (the offscreen drawing needs no window).
    CMyImageList(const char* name, SImageListSource& source, int32_t scalePercent, bool highResolution,
                 VSTGUI::CFrame* frame);
    // A copy of another list with frames resized to width x height.
    CMyImageList(const CMyImageList& source, int32_t width, int32_t height, VSTGUI::CFrame* frame);
    // One frame the size of the bitmap; takes over the caller's reference.
    explicit CMyImageList(VSTGUI::CBitmap* bitmap);
    ~CMyImageList() override;
    CMyImageList(const CMyImageList&) = delete;
    CMyImageList& operator=(const CMyImageList&) = delete;

    int32_t GetFrameWidth() const { return m_frameWidth; }
    int32_t GetFrameHeight() const { return m_frameHeight; }
    int32_t GetFrameCount() const { return m_frameCount; }
    int32_t GetCurrentFrame() const { return m_currentFrame; }
    // Limited to 0..count - 1 (so -1 on a list without frames).
    void SetCurrentFrame(int32_t index);
    VSTGUI::CBitmap* GetBitmap() const;
    VSTGUI::CBitmap* GetBitmapForFrame(int32_t index) const;
    // Draws one frame with its top-left corner at topLeft; a negative frame draws the current one.
    void Draw(VSTGUI::CDrawContext* context, const VSTGUI::CPoint& topLeft, int32_t frame, float alpha) const;

private:
    VSTGUI::CBitmap* Strip() const { return m_bitmaps.empty() ? nullptr : m_bitmaps.front(); }

    int32_t m_currentFrame = 0;
    int32_t m_frameWidth = 0;
    int32_t m_frameHeight = 0;
    int32_t m_frameCount = 0;
    std::vector<VSTGUI::CBitmap*> m_bitmaps; // owned: one reference each
};
