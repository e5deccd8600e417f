#include "ui/NoticeDlg.h"

#include "settings/Config.h"
#include "ui/SkinControl.h"

void CNoticeDlg::Create(CSkinControl& parent)
{
    m_surface = dynamic_cast<CNoticeSurface*>(&parent);
    m_url = ConfigText("Notice");
    m_visible = false;
    Update();
}

void CNoticeDlg::MoveWindow(int x, int y, int width, int height)
{
    m_x = x;
    m_y = y;
    // A negative size from a damaged skin is no size.
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    Update();
}

void CNoticeDlg::SizeBrowser()
{
    // The frame's border lies outside the window on every side; the skin
    // draws it so whenever the window is placed.
    Update();
}

void CNoticeDlg::ShowWindow(bool show)
{
    m_visible = show;
    Update();
}

bool CNoticeDlg::OnKeyDown(const std::string& key) const
{
    return key == "Escape";
}

void CNoticeDlg::Update()
{
    if (m_surface)
        m_surface->ShowNotice(m_url, m_x, m_y, m_width, m_height, m_visible);
}
