#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One event of a dataset. Its owner (the window or data module that declares
// the dataset) sets its handler by assignment, `ds->afterScroll = [..]{..}`,
// and replaces it the same way. Others listen with add(), which runs after the
// owner's handler, or addFirst(), which runs before it, each in the order
// added, and leave with remove(token).
//
// A handler may remove itself or another while the event runs: one removed
// before its turn is skipped, and it is not freed until it returns. One added
// while the event runs waits for the next time. A handler that throws
// (AbortAction from a before-event) stops the rest, and the action.
template <class... Args> class DatasetEvent {
public:
    using Handler = std::function<void(Args...)>;
    using Token = std::uint64_t;   // never 0

    DatasetEvent() = default;
    ~DatasetEvent() {
        // A dispatch still on the stack calls nothing more of a freed dataset.
        if (m_owner)
            m_owner->removed = true;
        for (const auto& s : m_listeners)
            s->removed = true;
    }
    DatasetEvent(const DatasetEvent&) = delete;
    DatasetEvent& operator=(const DatasetEvent&) = delete;

    // The owner's handler; an empty one clears it.
    DatasetEvent& operator=(Handler h) {
        if (m_owner)
            m_owner->removed = true;
        m_owner = h ? std::make_shared<Slot>(Slot{std::move(h), 0, false}) : nullptr;
        return *this;
    }
    const Handler& ownerHandler() const {
        static const Handler none;
        return m_owner ? m_owner->fn : none;
    }

    Token add(Handler h) { return insert(std::move(h), m_listeners.end()); }
    Token addFirst(Handler h) { return insert(std::move(h), m_listeners.begin() + m_firstCount++); }
    void remove(Token t) {
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if ((*it)->token != t)
                continue;
            (*it)->removed = true;
            if (it - m_listeners.begin() < m_firstCount)
                --m_firstCount;
            m_listeners.erase(it);
            return;
        }
    }

    explicit operator bool() const { return m_owner || !m_listeners.empty(); }

    void operator()(Args... args) const {
        if (m_listeners.empty()) {
            if (const std::shared_ptr<Slot> s = m_owner)
                s->fn(args...);
            return;
        }
        // The order as it stands now; each slot is kept alive while it runs.
        std::vector<std::shared_ptr<Slot>> order(m_listeners.begin(), m_listeners.begin() + m_firstCount);
        if (m_owner)
            order.push_back(m_owner);
        order.insert(order.end(), m_listeners.begin() + m_firstCount, m_listeners.end());
        for (const auto& s : order)
            if (!s->removed)
                s->fn(args...);
    }

private:
    struct Slot {
        Handler fn;
        Token token;
        bool removed;
    };
    using Slots = std::vector<std::shared_ptr<Slot>>;

    Token insert(Handler h, typename Slots::iterator at) {
        const Token t = ++m_lastToken;
        m_listeners.insert(at, std::make_shared<Slot>(Slot{std::move(h), t, false}));
        return t;
    }

    std::shared_ptr<Slot> m_owner;
    Slots m_listeners;    // the addFirst ones, then the add ones
    std::ptrdiff_t m_firstCount = 0;
    Token m_lastToken = 0;
};
