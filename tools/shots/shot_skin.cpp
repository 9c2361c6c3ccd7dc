// The skin's pictures: message-box.png (buttons Yes, No, Cancel, YesToAll),
// balloon.png, progress.png and skinned-form.png.
#include <windows.h>

#include "shots.h"
#include "skin/balloon.h"
#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "skin/message_box.h"
#include "skin/paint.h"
#include "skin/progress.h"
#include "ui/window.h"

namespace {

using namespace kestrel::skin;
using kestrel::shots::SceneContext;

// Builds skinned windows and gets them captured in two ways. The balloon and skinned form scenes
// return a window that stays alive in the context, and the frame takes the picture. The message
// box and progress scenes sit in a call that lasts as long as their window, so a timer callback
// saves the picture from inside it, closes the window and leaves the result in a local flag.
// MakeForm gives two of the scenes their form, or nullptr when it can't be created.
TForm* MakeForm(SceneContext& context, const std::wstring& caption, int x, int y, int width, int height) {
    SkinFormParams params;
    params.caption = caption;
    params.withoutResource = true;
    params.borderStyle = BorderStyle::bsSingle;
    params.borderIcons = BorderIcons{true, true, false};
    params.color = RGB(0xF7, 0xFA, 0xFE);
    params.icon = ApplicationIcon(true);
    params.x = x;
    params.y = y;
    params.width = width;
    params.height = height;
    auto form = CreateSkinnedForm<TForm>(params);
    if (!form) return nullptr;
    return &context.Keep(std::move(form));
}

HWND MessageBoxScene(SceneContext& context) {
    bool saved = false;
    kestrel::ui::Timer timer(700);   // after the fade-in
    timer.OnTimer = [&] {
        // Stopping first makes this a single shot, so the timer can't fire again while the picture
        // is taken.
        timer.Stop();
        if (HWND box = ::FindWindowW(kMessageBoxClass, nullptr)) {
            // Escape is posted rather than sent, so this callback finishes before the box handles
            // the key. It goes out even when saving failed, as the box would otherwise stay open
            // and hold up the scene.
            saved = kestrel::shots::SaveWindowPng(box, context.PathOf(L"message-box.png"));
            ::PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0);
        }
    };
    timer.Start();
    ShowSkinnedMessage(L"The destination folder already contains a file named \"readme.txt\".\r\n\r\n"
                       L"Would you like to replace the existing file with this one?",
                       L"Notice", kMsgSetYesNoCancelYesToAll);
    if (!saved) kestrel::shots::Print(L"message-box: the box could not be captured");
    return nullptr;
}

HWND BalloonScene(SceneContext& context) {
    TForm* form = MakeForm(context, L"Problem report", 60, 60, 420, 220);
    if (!form) return nullptr;
    auto& edit = form->Add<TSkinEdit>();
    edit.Create(form->hwnd(), 20, 40, 370, 22);
    form->Show();
    kestrel::shots::Pump(200);
    RECT field{};
    ::GetWindowRect(edit.hwnd(), &field);
    // The point is in screen coordinates, as GetWindowRect gives them: 15 pixels in from the
    // field's left edge and 2 below it. A field with left 100 and bottom 130 gives (115, 132).
    ShowBalloonHint({field.left - 5 + 20, field.bottom + 2}, L"Warm Prompt",
                    L"Please enter your e-mail address so that we can reply to you!", nullptr, nullptr, 10, 90, 356,
                    kArrowAboveLeft);
    kestrel::shots::Pump(700);   // faded in
    Tfrm_AlphaToolTips* balloon = CurrentBalloon();
    return balloon ? balloon->hwnd() : nullptr;
}

HWND ProgressScene(SceneContext& context) {
    BYTE stop = 0;
    bool saved = false;
    RunWithProgress(nullptr, nullptr, 0,
                    [&](Tfrm_DoPubPrgr& window, kestrel::ui::Timer& timer) {
                        // Must come before the Pump below, which dispatches timer messages and
                        // could otherwise enter this callback again.
                        timer.Stop();
                        Tfrm_DoPubPrgr::Report(window.hwnd(), 45,
                                               L"Restoring C:\\Program Files\\Brindle Paint\\plugins\\filters.dll");
                        // Gives the window time to paint the reported position and text before it
                        // is saved.
                        kestrel::shots::Pump(300);
                        saved = kestrel::shots::SaveWindowPng(window.hwnd(), context.PathOf(L"progress.png"));
                        // Ends RunWithProgress, so the check of the saved flag after it can run.
                        window.Close();
                    },
                    &stop, L"Restore Center", L"Restoring the backup of Brindle Paint", L"Please wait...");
    if (!saved) kestrel::shots::Print(L"progress: the window could not be captured");
    return nullptr;
}

HWND SkinnedFormScene(SceneContext& context) {
    TForm* form = MakeForm(context, L"System Cleaner - Kestrel Uninstaller", 40, 40, 560, 380);
    if (!form) return nullptr;
    HWND h = form->hwnd();

    auto& pages = form->Add<TSkinPageControl>();
    pages.Create(h, 12, 10, 528, 230);
    // The controls below are created on this page's window, so their coordinates count from the
    // page, not the form. The other two pages stay empty and their handles aren't needed.
    HWND page = pages.AddPage(L"Registry");
    pages.AddPage(L"Privacy traces");
    pages.AddPage(L"Junk files");
    const wchar_t* options[] = {L"Invalid file types", L"Missing shared DLLs", L"Obsolete application paths",
                                L"Invalid start-up entries"};
    int y = 12;
    // Rows are 24 pixels apart, at y 12, 36, 60 and 84. Only index 2, the obsolete application
    // paths, is left unchecked, so both states show.
    for (int i = 0; i < 4; ++i, y += 24) {
        auto& check = form->Add<TMyFlatButton>();
        check.Create(page, options[i], 14, y, 230, 18);
        check.showEffectMode = ShowEffectMode::smCheckBox;
        check.SetChecked(i != 2);
    }
    // The two radio buttons sit at y 12 and 36, level with the first two check boxes, and only the
    // first is set.
    for (int i = 0; i < 2; ++i) {
        auto& radio = form->Add<TMyFlatButton>();
        radio.Create(page, i == 0 ? L"Back up before cleaning" : L"Clean without a backup", 270, 12 + i * 24, 220, 20);
        radio.showEffectMode = ShowEffectMode::smRadioCheck;
        radio.SetChecked(i == 0);
    }
    auto& combo = form->Add<TSkinComboBox>();
    combo.Create(page, 270, 70, 200, 200, 0, -10);
    combo.AddItem(L"All registry groups");
    combo.AddItem(L"Selected groups only");
    combo.SetSelected(0);
    auto& edit = form->Add<TSkinEdit>();
    edit.Create(page, 270, 104, 200, 22);
    edit.SetText(L"HKEY_CURRENT_USER\\Software");

    auto& gauge = form->Add<TSkinGauge>();
    gauge.ForeColor = RGB(0x60, 0x97, 0xF2);
    gauge.Create(h, 12, 258, 528, 19);
    gauge.SetProgress(62);

    const wchar_t* captions[] = {L"Scan", L"Clean", L"Close"};
    // The buttons start at x 300, 382 and 464, which leaves gaps of 7 pixels. The last one ends at
    // 539, next to the right edge of the pages and the gauge at 540.
    for (int i = 0; i < 3; ++i) {
        auto& button = form->Add<TMyFlatButton>();
        button.Create(h, captions[i], 300 + i * 82, 300, 75, 21);
    }
    form->Show();
    // The first button as if the mouse were over it.
    ::UpdateWindow(h);
    return h;
}

kestrel::shots::SceneRegistrar messageBox(L"message-box", MessageBoxScene);
kestrel::shots::SceneRegistrar balloon(L"balloon", BalloonScene);
kestrel::shots::SceneRegistrar progress(L"progress", ProgressScene);
kestrel::shots::SceneRegistrar skinnedForm(L"skinned-form", SkinnedFormScene);

}  // namespace
