// A pointer to a view that the view empties when it is destroyed: editors keep the views they
// drive (buttons, the matrix view, the open dialog) in these, so that a rebuild of the window
// (a preset load, a skin or scale change, a layer added or removed) that frees a view can never
// leave a pointer to it behind. Only the GUI thread sets, reads and destroys them.
#pragma once
#include <cstddef>

#include "platform/vstgui/CView.h"

template <class T>
class TViewPointer final : public VSTGUI::IViewListener
{
public:
    TViewPointer() = default;
    TViewPointer(std::nullptr_t) {}  // NOLINT
    TViewPointer(T* p) { Set(p); }  // NOLINT: assignable from a plain pointer on purpose
    TViewPointer(const TViewPointer& other) { CopyFrom(other); }
    TViewPointer& operator=(const TViewPointer& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    TViewPointer& operator=(T* p)
    {
        Set(p);
        return *this;
    }
    // Emptying needs no complete view class.
    TViewPointer& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }
    ~TViewPointer() override { Reset(); }

    T* get() const { return m_typed; }
    operator T*() const { return m_typed; }  // NOLINT: reads as the plain pointer it replaces
    T* operator->() const { return m_typed; }
    explicit operator bool() const { return m_typed != nullptr; }

    void viewWillDelete(VSTGUI::CView* view) override
    {
        if (view != m_view)
            return;
        // The view empties its listener list itself before it calls this.
        m_view = nullptr;
        m_typed = nullptr;
    }

private:
    void Reset()
    {
        if (m_view)
            m_view->unregisterViewListener(this);
        m_view = nullptr;
        m_typed = nullptr;
    }
    // A copy watches the same view (no view class needed: the other side found it already).
    void CopyFrom(const TViewPointer& other)
    {
        Reset();
        m_typed = other.m_typed;
        m_view = other.m_view;
        if (m_view)
            m_view->registerViewListener(this);
    }
    void Set(T* p)
    {
        if (p == m_typed)
            return;
        if (m_view)
            m_view->unregisterViewListener(this);
        m_typed = p;
        m_view = p ? dynamic_cast<VSTGUI::CView*>(p) : nullptr;
        if (m_view)
            m_view->registerViewListener(this);
    }

    T* m_typed = nullptr;
    VSTGUI::CView* m_view = nullptr;
};
