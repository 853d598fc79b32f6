/*
 * Keeps the replaceable process-wide clock. Each fake clock puts back the one it replaced, so
 * nested ones must end innermost first.
 */
#include "Clock.h"

namespace {
Clock* g_clock = nullptr;
}

Clock& Clock::instance()
{
    static SystemClock real;
    return g_clock ? *g_clock : real;
}

void Clock::setInstance(Clock* clock)
{
    g_clock = clock;
}

FakeClock::FakeClock(const QDateTime& start)
    : m_previous(g_clock), m_now(start)
{
    Clock::setInstance(this);
}

FakeClock::~FakeClock()
{
    if (g_clock == this)
        Clock::setInstance(m_previous);
}
