// RealtimeTable: an immutable table handed from one non-real-time thread to real-time readers.
//
// The non-real-time side (the client's main thread) builds a new table, publishes it in one atomic
// exchange and keeps the one it replaced, together with any objects the readers could still reach
// through it (the retirees), until it has seen no reader inside. A reader (an audio thread) counts
// itself in, loads the table, uses it and counts itself out: it never waits, frees or allocates.
//
// Why freeing after "no reader inside" is safe: a reader counts itself in before it loads the
// table, and both are sequentially consistent, as are the writer's exchange and its later look at
// the count. A reader the writer does not see in the count counted itself in after that look, so
// it loads a table published after everything retired so far was unpublished.
//
// Every method says which side may call it: realtime* on any reader thread (any number at once),
// nonRealtime* on one writer thread only (the same one every time). The destructor belongs to the
// writer and waits for readers still inside; a reader must not start once destruction has begun.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

template <class Table, class Retiree>
class RealtimeTable {
public:
    // A reader's hold on the published table: the table (null before the first publication) stays
    // valid until this object goes. Keep it for one callback, never across callbacks.
    class Reading {
    public:
        explicit Reading(std::atomic<int>& readers, const std::atomic<Table*>& table) noexcept : m_readers(readers) {
            m_readers.fetch_add(1);
            m_table = table.load();
        }
        ~Reading() { m_readers.fetch_sub(1); }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

        const Table* get() const noexcept { return m_table; }
        const Table* operator->() const noexcept { return m_table; }
        explicit operator bool() const noexcept { return m_table != nullptr; }

    private:
        std::atomic<int>& m_readers;
        const Table* m_table = nullptr;
    };

    RealtimeTable() = default;
    RealtimeTable(const RealtimeTable&) = delete;
    RealtimeTable& operator=(const RealtimeTable&) = delete;
    ~RealtimeTable() {
        Table* last = m_table.exchange(nullptr);
        // The client stops its audio before it unloads plugins, so this should not wait.
        while (m_readers.load() != 0) std::this_thread::yield();
        delete last;
    }

    // Reader thread: counts the caller in until the returned hold goes.
    Reading realtimeAcquire() const noexcept { return Reading(m_readers, m_table); }

    // Writer thread: publishes `next` (may be null) and retires the table it replaces.
    void nonRealtimeReplace(std::unique_ptr<Table> next) {
        m_retiredTables.reserve(m_retiredTables.size() + 1);  // nothing can throw past the exchange
        Table* old = m_table.exchange(next.release());
        if (old) m_retiredTables.emplace_back(old);
    }

    // Writer thread: keeps `retiree` until no reader can reach it any more. The caller has already
    // published a table through which it cannot be reached.
    void nonRealtimeRetire(std::unique_ptr<Retiree> retiree) { m_retirees.push_back(std::move(retiree)); }

    // Writer thread: frees everything retired so far unless a reader is inside. True when nothing
    // is left waiting.
    bool nonRealtimeReclaim() {
        if (nonRealtimeHasRetired() && m_readers.load() == 0) {
            m_retiredTables.clear();
            m_retirees.clear();
        }
        return !nonRealtimeHasRetired();
    }

    // Writer thread: the table published last (the writer's own view; readers use realtimeAcquire).
    const Table* nonRealtimeTable() const noexcept { return m_table.load(std::memory_order_relaxed); }
    bool nonRealtimeHasRetired() const noexcept { return !m_retiredTables.empty() || !m_retirees.empty(); }
    // Tables and retirees waiting to be freed.
    std::size_t nonRealtimeRetiredCount() const noexcept { return m_retiredTables.size() + m_retirees.size(); }

private:
    // Shared with the readers.
    std::atomic<Table*> m_table{nullptr};
    mutable std::atomic<int> m_readers{0};
    // Writer only.
    std::vector<std::unique_ptr<Table>> m_retiredTables;
    std::vector<std::unique_ptr<Retiree>> m_retirees;
};
