/*
 * Keeps one program-wide pointer, null until set, and never deletes it.
 */
#include "MainWindowFacts.h"

namespace {
MainWindowFacts* g_facts = nullptr;
}

MainWindowFacts* MainWindowFacts::instance()
{
    return g_facts;
}

void MainWindowFacts::setInstance(MainWindowFacts* facts)
{
    g_facts = facts;
}
