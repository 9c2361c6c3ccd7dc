#pragma once
// The skin's colours and fixed geometry, in one place so that the painters and
// the tests agree on them. Colours are COLORREF (RGB macro order).
#include <windows.h>

namespace kestrel::skin {

constexpr COLORREF Rgb(unsigned hex) {
    return RGB((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
}

// Title band and frame of the skinned form.
inline constexpr COLORREF kBandTop = Rgb(0xB2CEEE);
inline constexpr COLORREF kBandMiddle = Rgb(0xA3C0E0);
inline constexpr COLORREF kBandBottom = Rgb(0x9BB7D7);
inline constexpr COLORREF kFrame = Rgb(0x4E82B3);
inline constexpr COLORREF kCaptionText = Rgb(0xFFFFFF);
inline constexpr COLORREF kCaptionButtonHot = Rgb(0xFF0080);
inline constexpr COLORREF kCaptionButtonPressed = Rgb(0xFFFF00);
inline constexpr COLORREF kCaptionButtonNotAllowed = Rgb(0xC0C0C0);

inline constexpr int kCaptionHeight = 28;      // client top below the window top
inline constexpr int kBorderWidth = 2;         // client inset at right, bottom, left
inline constexpr int kBandHeight = 30;
inline constexpr int kCaptionTextLeft = 10;
inline constexpr int kCaptionTextLeftWithIcon = 50;
inline constexpr int kCaptionTextTop = 7;
inline constexpr int kCaptionRoomWithIcon = 105;   // width minus this is the text room
inline constexpr int kCaptionRoomWithoutIcon = 65;
inline constexpr int kCaptionFontPoints = 11;
// The caption face as the product has always named it; when no such family
// exists the painter falls back to kFallbackFace.
inline constexpr const wchar_t* kCaptionFace = L"Tohoma";
inline constexpr const wchar_t* kFallbackFace = L"Tahoma";

// Hit codes of the skinned caption (the sizing codes are the system's HT* values).
enum SkinHit : int {
    kHitClient = 1,
    kHitCaption = 2,
    kHitClose = 19,
    kHitMaximize = 20,
    kHitMinimize = 21,
    kHitIcon = 22,
};

// Flat button defaults.
inline constexpr COLORREF kFlatFocused = Rgb(0xEBEAE1);
inline constexpr COLORREF kFlatDown = Rgb(0xD9D6C5);
inline constexpr COLORREF kFlatBorder = Rgb(0xA09683);
inline constexpr COLORREF kCheckBoxFrame = Rgb(0x001358);
inline constexpr COLORREF kCheckTick = Rgb(0x008804);
inline constexpr COLORREF kRadioCircle = Rgb(0x5E76FD);
inline constexpr COLORREF kDisabledGrey = Rgb(0xC0C0C0);
inline constexpr COLORREF kDisabledText = Rgb(0x808080);

// Menus.
inline constexpr COLORREF kMenuFrame = Rgb(0x666666);
inline constexpr COLORREF kMenuSelected = Rgb(0x209CDF);
inline constexpr COLORREF kMenuSeparator = Rgb(0xACA899);

// Message box, balloon, progress window, controls.
inline constexpr COLORREF kMessageBoxColor = Rgb(0xFDFDFD);
inline constexpr COLORREF kBalloonBody = Rgb(0xFFFFB0);
inline constexpr COLORREF kProgressPanel = Rgb(0xFAFAFA);
inline constexpr COLORREF kProgressGaugeBorder = Rgb(0x6097F2);
inline constexpr COLORREF kEditFrame = Rgb(0x468BE8);
inline constexpr COLORREF kTabOutline = Rgb(0x0383CF);
inline constexpr COLORREF kPageBorder = Rgb(0x808080);
inline constexpr COLORREF kComboFrame = Rgb(0x54A5D5);
inline constexpr COLORREF kComboOutline = Rgb(0x799ED7);

}  // namespace kestrel::skin
