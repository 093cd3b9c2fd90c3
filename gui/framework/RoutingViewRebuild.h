// What the sound-module commands need of the routing view, which lives above the framework: a
// rebuild of its graph after every run and undo. A command keeps the view alive through the view's
// own count for as long as it holds it.
#pragma once

class IRoutingViewRebuild
{
public:
    virtual void RequestRebuild() = 0;
    virtual void RetainRoutingView() = 0;
    virtual void ReleaseRoutingView() = 0;

protected:
    virtual ~IRoutingViewRebuild() = default;
};

// A counted hold on a routing view (none allowed).
class CRoutingViewHold
{
public:
    explicit CRoutingViewHold(IRoutingViewRebuild* view) : m_view(view)
    {
        if (m_view)
            m_view->RetainRoutingView();
    }
    ~CRoutingViewHold()
    {
        if (m_view)
            m_view->ReleaseRoutingView();
    }
    CRoutingViewHold(const CRoutingViewHold&) = delete;
    CRoutingViewHold& operator=(const CRoutingViewHold&) = delete;
    void RequestRebuild() const
    {
        if (m_view)
            m_view->RequestRebuild();
    }

private:
    IRoutingViewRebuild* m_view;
};
