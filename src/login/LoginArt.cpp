/*
 * Paints the two login backgrounds, each into its own fixed-size pixmap, back to front: gradient
 * first, then field wells, captions and buttons, and the outline last. The small helpers share the
 * caller's painter and leave their pen, brush and font set in it, so each step sets what it needs
 * before drawing. Positions come from the rectangles in the header, which keeps the painted places
 * in step with them.
 */
#include "LoginArt.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace loginart {

namespace {

const QColor Navy(31, 59, 115);
const QColor NavyLight(52, 92, 160);
const QColor Ink(30, 40, 60);

QFont font(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    // Pixels rather than points: the pictures have fixed pixel sizes, and point sizes would grow
    // with the screen's DPI and overrun the rectangles.
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void buttonFace(QPainter& p, const QRect& r, const QString& label)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, NavyLight);
    g.setColorAt(1, Navy);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it inside r.
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, g);
    p.setPen(QPen(QColor(15, 30, 70), 1));
    // A white brush may be left over from fieldWell; drawPath would fill with it and hide the
    // gradient.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::white);
    // Long captions shrink to fit the same width: "Сменить пароль" has 14 characters and gets 12
    // pixels, "Войти" has 5 and gets 14.
    p.setFont(font(label.size() > 8 ? 12 : 14, true));
    p.drawText(r, Qt::AlignCenter, label);
}

void fieldWell(QPainter& p, const QRect& r)
{
    // A soft frame around the borderless white edit.
    p.setPen(QPen(QColor(150, 170, 200), 1));
    p.setBrush(Qt::white);
    // Grows the frame outwards so the edit doesn't cover it: for LoginEditRect it runs from x
    // 126.5 to 348.5 around an edit at 130 to 345.
    p.drawRoundedRect(QRectF(r).adjusted(-3.5, -3.5, 3.5, 3.5), 4, 4);
}

void fieldLabel(QPainter& p, const QRect& field, const QString& text)
{
    p.setPen(Ink);
    p.setFont(font(14, true));
    // The text ends ten pixels left of the field, clear of the frame: a field at x 130 gives a box
    // from 8 to 120. A field further left narrows the room for its caption.
    p.drawText(QRect(8, field.top() - 2, field.left() - 18, field.height() + 4),
               Qt::AlignRight | Qt::AlignVCenter, text);
}

} // namespace

QPixmap upperPicture()
{
    QPixmap pm(Width, UpperHeight);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient bg(0, 0, 0, UpperHeight);
    bg.setColorAt(0, QColor(236, 244, 250));
    bg.setColorAt(1, QColor(206, 224, 238));
    // A new pixmap has undefined contents, so this fill must cover all of it.
    p.fillRect(pm.rect(), bg);

    // Header band: the version label sits on it in white.
    QLinearGradient band(0, 0, Width, 0);
    band.setColorAt(0, Navy);
    band.setColorAt(1, NavyLight);
    p.fillRect(QRect(0, 0, Width, 28), band);
    p.setPen(QColor(255, 255, 255, 220));
    p.setFont(font(13, true));
    p.drawText(QRect(0, 0, Width - 10, 28), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ZKR 10 Касса"));

    p.setPen(Navy);
    p.setFont(font(22, true));
    p.drawText(QRect(0, 34, Width, 36), Qt::AlignCenter, QStringLiteral("Аутентификация"));
    p.setPen(QPen(QColor(150, 175, 205), 1));
    // The rule stays just above StatusRect, which starts at y 74; the space down to the first well
    // is left empty for that text.
    p.drawLine(40, 70, Width - 40, 70);

    fieldWell(p, LoginEditRect);
    fieldWell(p, PasswordEditRect);
    fieldLabel(p, LoginEditRect, QStringLiteral("Логин:"));
    fieldLabel(p, PasswordEditRect, QStringLiteral("Пароль:"));

    buttonFace(p, LoginButtonRect, QStringLiteral("Войти"));
    buttonFace(p, ChangeButtonRect, QStringLiteral("Сменить пароль"));
    buttonFace(p, ExitButtonRect, QStringLiteral("Выход"));

    p.setPen(QColor(90, 110, 140));
    p.setFont(font(11));
    p.drawText(QRect(24, 226, 320, 32), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QStringLiteral("Введите логин и пароль кассира и нажмите «Войти» или Enter."));

    p.setPen(QPen(QColor(120, 140, 170), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, Width - 1, UpperHeight - 1));
    return pm;
}

QPixmap lowerPicture()
{
    QPixmap pm(Width, LowerHeight);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient bg(0, 0, 0, LowerHeight);
    bg.setColorAt(0, QColor(250, 240, 214));
    bg.setColorAt(1, QColor(238, 222, 186));
    p.fillRect(pm.rect(), bg);
    p.fillRect(QRect(0, 0, Width, 3), QColor(200, 160, 80));

    fieldWell(p, NewPasswordRect);
    fieldWell(p, ConfirmPasswordRect);
    fieldLabel(p, NewPasswordRect, QStringLiteral("Новый пароль:"));
    fieldLabel(p, ConfirmPasswordRect, QStringLiteral("Повторите пароль:"));

    p.setPen(QColor(110, 80, 30));
    p.setFont(font(11));
    p.drawText(QRect(24, 96, Width - 48, 34), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Не менее 6 символов: латинские буквы, цифры и знак подчёркивания. "
                              "Затем нажмите «Войти»."));

    p.setPen(QPen(QColor(170, 140, 90), 1));
    // Without this the white brush from fieldWell would make drawRect paint over the whole
    // picture.
    p.setBrush(Qt::NoBrush);
    // The top edge lies at y -1, outside the pixmap, so only the sides and bottom show and the
    // coloured strip serves as the upper border.
    p.drawRect(QRectF(0.5, -1, Width - 1, LowerHeight));
    return pm;
}

} // namespace loginart
