#pragma once

// A push button that has the focus is pressed by Enter as well as by Space,
// and shows its focus however it got it (a handler giving it the focus
// counts as much as Tab). Installed once for the whole application; calling
// it again does nothing.
void installButtonKeys();
