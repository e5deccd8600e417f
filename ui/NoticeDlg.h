// The notice window: the Notice page of the configuration shown over the
// skin's "notice" clip.
//
// The window was a borderless child dialog holding a browser control. Here
// it is a frame of the skin page: the skin offers a CNoticeSurface, and
// CNoticeDlg keeps the window's place, size and visibility and hands them to
// it. A skin without a surface (the console) shows no notice; the calls then
// only keep the state.
//
// The page is loaded once, at Create; nothing later reloads or changes it.
// The frame sits with its 2-pixel border outside the visible rectangle (the
// browser is placed at (-2, -2) with the window's size + 4), so a window of
// width or height 0 shows nothing of it.
//
// Threads: user-interface thread only.
#pragma once

#include <string>

class CSkinControl;

// What a skin offers to show the notice page.
class CNoticeSurface {
public:
    virtual ~CNoticeSurface() = default;
    // The page at url in a frame whose visible area is (x, y, width,
    // height) of the skin; hidden when visible is false.
    virtual void ShowNotice(const std::string& url, int x, int y, int width, int height, bool visible) = 0;
};

class CNoticeDlg {
public:
    // Creates the window as a child of the skin and navigates to the
    // configured Notice address. Hidden and without size until placed.
    void Create(CSkinControl& parent);
    // Places the window (skin coordinates) at the top of the skin.
    void MoveWindow(int x, int y, int width, int height);
    // Sizes the browser to the window (see above).
    void SizeBrowser();
    void ShowWindow(bool show);

    // Keys while the notice has the focus: Escape is swallowed (true), so
    // the notice area can never close itself; other keys are not handled.
    bool OnKeyDown(const std::string& key) const;
    // The dialog's cancel command: does nothing.
    void OnCancel() {}

    const std::string& Url() const { return m_url; }
    bool IsVisible() const { return m_visible; }

private:
    void Update();

    CNoticeSurface* m_surface = nullptr;
    std::string m_url;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_visible = false;
};
