// The standalone program's message boxes: a modal dialog of its own window system layer with the
// request's caption, text and buttons, installed as the process-wide message box handler.
#pragma once
#include <string>
#include <vector>

#include "foundation/MessageBox.h"
#include "hosts/standalone/Mfc.h"

class CMessageBoxDialog : public mfc::CDialog
{
public:
    enum
    {
        IDD = 140,
        kFirstLine = 1201,
        kLineCount = 4,
        kFirstButton = 1211,
        kButtonCount = 3,
    };

    explicit CMessageBoxDialog(const SMessageBoxRequest& request);

    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    // Return answers the default button; Escape and the close box answer Cancel where there is one.
    void OnOK() override;
    void OnCancel() override;
    // The pressed button's code (kMessageBoxResult...).
    int GetAnswer() const { return m_answer; }

    // The text cut into lines that fit the box, at most kLineCount.
    static std::vector<std::string> WrapText(const std::string& text, size_t width);

private:
    struct SButton
    {
        const char* text;
        int result;
    };
    std::vector<SButton> m_buttons;
    std::string m_text;
    int m_type;
    int m_answer;
};

// Shows the request as a modal dialog over the topmost open window; the handler's form.
int ShowStandaloneMessageBox(const SMessageBoxRequest& request, void* context);
// Makes the calling thread's window loop the one that shows message boxes.
void InstallStandaloneMessageBoxes();
