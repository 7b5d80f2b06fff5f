// DORV.exe is a windowed program, so Windows gives it no console. The runs
// that write to a terminal (options, --console, errors) use the console of
// whoever started them, or one of their own when there is none.
#pragma once

namespace startup {

class CallerConsole {
public:
    // Joins the console of the parent process, when it has one. Standard
    // streams that the caller redirected to a file or pipe are left alone.
    void AttachParent();
    // For a run that writes to the terminal: without a parent console and
    // with nowhere else to write, a console window of the program's own.
    void Ensure();
    // For the window run: leaves the parent's console, so that its Ctrl+C
    // or its closing does not end the window.
    void Release();
    // Before the program ends: a console made by Ensure waits for Enter when
    // `keepOpen`, so that what was written can be read.
    void Finish(bool keepOpen);

    bool Attached() const { return m_attached; }
    bool Own() const { return m_own; }

private:
    void BindStreams();

    bool m_attached = false;
    bool m_own = false;
    bool m_redirected[3] = {};
};

}  // namespace startup
