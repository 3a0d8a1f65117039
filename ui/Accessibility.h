#pragma once

// What assistive technology (a screen reader over AT-SPI) sees of the main window: a window
// whose children are the song's title and artist (their names are the texts as they are
// typed in), a status that says whether the player prepares, plays or is idle, and the
// three buttons. The artwork and the hidden debug controls beyond the window's edge are
// left out. Installed once, before the first window is made.
namespace Accessibility {

void Install();

// Marks a picture of the window as the window's status: assistive technology reads its
// accessible name as a status bar.
inline constexpr char StatusProperty[] = "accessibleStatus";

}  // namespace Accessibility
