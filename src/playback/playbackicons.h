#pragma once
// The playback page's own pictures (icons/pbicons.qrc, under the kit's ":/icons/" prefix, drawn
// by the kit's renderer): the toolbar's buttons, each with its pressed form ("NAME-x"), and the
// page's small picture that is left as "ft.BMP" in the program directory.

#include <QIcon>
#include <QString>
#include <string>

class QToolButton;

namespace morvane {

// The icon "pb-NAME"; the resource is registered on first use.
QIcon playbackIcon(const QString &name);

// `b` shows the picture NAME, and its pressed form NAME-x while the mouse button holds it down
// and while it is checked. Called again with another name (the sound button's on and off), the
// button switches to that pair.
void setPressedPictures(QToolButton *b, const QString &name);

// Leaves the page's small picture as "ft.BMP" in `dir` unless a file of that name is there;
// false when it could not be written.
bool saveFtPicture(const std::string &dir);

}  // namespace morvane
