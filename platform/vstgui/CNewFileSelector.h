// File and folder choosers and message boxes of our GUI toolkit layer. On Linux they run the desktop's
// dialog program (zenity, else kdialog) with an argument vector; tests install a handler instead.
#pragma once
#include "platform/vstgui/VSTGUIBase.h"

#include <functional>
#include <string>
#include <vector>

struct SMessageBoxRequest;

namespace VSTGUI {

class CFrame;

class CFileExtension
{
public:
    CFileExtension(UTF8StringPtr description = nullptr, UTF8StringPtr extension = nullptr,
                   UTF8StringPtr mimeType = nullptr, int32_t macType = 0)
        : m_description(description ? description : ""), m_extension(extension ? extension : ""),
          m_mimeType(mimeType ? mimeType : ""), m_macType(macType)
    {
    }
    const std::string& getDescription() const { return m_description; }
    const std::string& getExtension() const { return m_extension; }
    const std::string& getMimeType() const { return m_mimeType; }
    int32_t getMacType() const { return m_macType; }
    bool operator==(const CFileExtension& o) const { return m_extension == o.m_extension && m_description == o.m_description; }

private:
    std::string m_description, m_extension, m_mimeType;
    int32_t m_macType;
};

class CNewFileSelector : public CBaseObject
{
public:
    enum Style { kSelectFile, kSelectSaveFile, kSelectDirectory };
    // Answers in place of the dialog program: fills the chosen paths and returns false for a cancel.
    using Handler = std::function<bool(const CNewFileSelector& selector, std::vector<std::string>& chosen)>;

    static CNewFileSelector* create(CFrame* parent = nullptr, Style style = kSelectFile);
    static void setHandler(Handler handler);

    // Shows the dialog and waits for it; true when something was chosen.
    bool runModal();
    // Called with true and the chosen paths, or false for a cancel or a program that failed.
    using Completion = std::function<void(bool chosen, const std::vector<std::string>& paths)>;
    // Starts the dialog and returns at once: the dialog program runs while the host goes on handling
    // events, and the completion runs on the GUI thread from pollRunning(owner) once it ended (at once
    // when a handler answers, or when nothing could be started). A second dialog of an owner whose
    // dialog still runs is refused (false, no completion).
    bool start(const void* owner, Completion completion);
    // Takes what the owner's dialog programs wrote and runs the completions of those that ended.
    static void pollRunning(const void* owner);
    // Ends the owner's dialog programs and reaps them; their completions never run.
    static void cancelRunning(const void* owner);
    static bool isRunning(const void* owner);
    void setTitle(UTF8StringPtr title) { m_title = title ? title : ""; }
    void setInitialDirectory(UTF8StringPtr path) { m_initialDirectory = path ? path : ""; }
    void setDefaultSaveName(UTF8StringPtr name) { m_defaultSaveName = name ? name : ""; }
    void setDefaultExtension(const CFileExtension& ext);
    void setAllowMultiFileSelection(bool state) { m_multiple = state; }
    void addFileExtension(const CFileExtension& ext) { m_extensions.push_back(ext); }
    uint32_t getNumSelectedFiles() const { return static_cast<uint32_t>(m_selected.size()); }
    UTF8StringPtr getSelectedFile(uint32_t index) const
    {
        return index < m_selected.size() ? m_selected[index].c_str() : nullptr;
    }

    Style getStyle() const { return m_style; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getInitialDirectory() const { return m_initialDirectory; }
    const std::string& getDefaultSaveName() const { return m_defaultSaveName; }
    const std::vector<CFileExtension>& getFileExtensions() const { return m_extensions; }
    const CFileExtension* getDefaultExtension() const { return m_hasDefaultExtension ? &m_defaultExtension : nullptr; }
    bool getAllowMultiFileSelection() const { return m_multiple; }
    // The argument vector for a dialog program ("zenity" or "kdialog").
    std::vector<std::string> buildArguments(const std::string& program) const;

private:
    // The dialog is a separate program with its own window, so the parent frame is not kept.
    CNewFileSelector(CFrame*, Style style) : m_style(style) {}
    Style m_style;
    std::string m_title, m_initialDirectory, m_defaultSaveName;
    std::vector<CFileExtension> m_extensions;
    CFileExtension m_defaultExtension;
    bool m_hasDefaultExtension {false};
    bool m_multiple {false};
    std::vector<std::string> m_selected;
    // The paths in the dialog program's output (one whole name unless several were asked for).
    std::vector<std::string> takeOutput(std::string output) const;
};

// Runs a program found on PATH with the arguments (no shell), collects what it writes to standard output
// and returns its exit code; -1 when it could not be started.
int RunDialogProgram(const std::vector<std::string>& argv, std::string& output);
// The first of the dialog programs that is installed, empty when none is.
std::string FindDialogProgram();

// Shows a message box through the dialog program; the editor installs it as the process-wide message box
// handler. Without a dialog program the box answers with its default button.
int PresentMessageBox(const SMessageBoxRequest& request, void* context);

} // namespace VSTGUI
