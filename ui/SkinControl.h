// The skin control: what the main window needs of the control that draws its
// face. The original control was a Flash movie; ours are the web skin (a page
// served on loopback) and the console skin (a terminal). Each implements the
// movie's automation members as the window uses them.
//
// Threads: every member is called on the user-interface thread only. The
// skin delivers the page's commands to the command handler on that same
// thread (it posts them to the user-interface queue first).
#pragma once

#include <functional>
#include <string>

class CSkinControl {
public:
    using CommandHandler = std::function<void(const std::string& command, const std::string& args)>;

    virtual ~CSkinControl() = default;

    // Loads the skin from the given address (layer is always 0).
    virtual void LoadMovie(int layer, const std::string& url) = 0;
    // Moves the clip at target ("pm1", "windowmode", ...) to frame (from 0).
    virtual void TGotoFrame(const std::string& target, int frame) = 0;
    // Texts are bytes in the configured code page.
    virtual void SetVariable(const std::string& name, const std::string& value) = 0;
    virtual std::string GetVariable(const std::string& name) = 0;
    // Geometry of a clip as decimal text: property 0 x, 1 y, 8 width,
    // 9 height. A missing clip gives "0".
    virtual std::string TGetProperty(const std::string& target, int property) = 0;

    // Shows at once whatever the skin has held back (a skin may limit how
    // often it redraws); the window calls it before the process ends.
    virtual void Flush() {}
    // The window has nothing to handle for a moment: a skin may show now
    // what it held back while changes came fast.
    virtual void OnIdle() {}
    // False when the skin could not be shown to the player after LoadMovie
    // (a page that is missing, no browser to show it in): the window would
    // have no face.
    virtual bool HasFace() const { return true; }
    // True when nobody can press anything any more (the console skin without
    // a terminal on its input): the window then closes once the update run
    // has ended.
    virtual bool CloseWhenIdle() const { return false; }

    // The FSCommand event: set once by the window before LoadMovie.
    void SetCommandHandler(CommandHandler handler) { m_onCommand = std::move(handler); }

protected:
    void FireCommand(const std::string& command, const std::string& args)
    {
        if (m_onCommand)
            m_onCommand(command, args);
    }

private:
    CommandHandler m_onCommand;
};
