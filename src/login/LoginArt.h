#pragma once
#include <QPixmap>
#include <QRect>

// The login window's background pictures, drawn at run time. The flat
// buttons have no captions: their labels are part of the picture, under the
// button rectangles below.
namespace loginart {

constexpr int Width = 497;
constexpr int UpperHeight = 275;   // Image1
constexpr int LowerHeight = 141;   // Image2, seen only at 416 pixels

// Places in Image1 coordinates.
constexpr QRect LoginEditRect{130, 140, 215, 24};
constexpr QRect PasswordEditRect{130, 182, 215, 24};
constexpr QRect LoginButtonRect{360, 136, 112, 32};      // SpeedButton2
constexpr QRect ChangeButtonRect{360, 178, 112, 32};     // SpeedButton3
constexpr QRect ExitButtonRect{360, 226, 112, 32};       // SpeedButton1
constexpr QRect StatusRect{24, 74, 449, 56};              // RzLabel1
constexpr int StatusFontPx = 14;
// Places in Image2 coordinates.
constexpr QRect NewPasswordRect{190, 22, 170, 24};        // Edit1
constexpr QRect ConfirmPasswordRect{190, 62, 170, 24};    // Edit2

QPixmap upperPicture();
QPixmap lowerPicture();

} // namespace loginart
