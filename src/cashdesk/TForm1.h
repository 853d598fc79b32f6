#pragma once
// The main window's old header name: the journal still includes it so.
#include "MainWindow.h"
