#pragma once

#include <iterator>
#include <list>

namespace belvox {

// A list of values with one current position, the cursor, that the player walks with first(),
// next() and prev(). Running off either end leaves no cursor; next() with no cursor goes to the
// first value and prev() with no cursor to the last one, so a walk can start again from either
// end. Values keep their addresses while they are in the list.
template <typename T> class CursorList
{
public:
    CursorList() = default;
    CursorList(const CursorList &) = delete;
    CursorList &operator=(const CursorList &) = delete;

    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }

    // Appends a value, makes it the cursor and returns its index.
    int add(T value)
    {
        m_items.push_back(std::move(value));
        m_cursor = std::prev(m_items.end());
        return count() - 1;
    }

    // Inserts a value in front of `before`, makes it the cursor and returns its index; -1
    // and nothing added when `before` is not in the list.
    int insert(const T *before, T value)
    {
        const auto at = find(before);
        if (at == m_items.end())
            return -1;
        m_cursor = m_items.insert(at, std::move(value));
        return int(std::distance(m_items.begin(), m_cursor));
    }

    T *first()
    {
        m_cursor = m_items.begin();
        return current();
    }

    T *next()
    {
        if (m_cursor == m_items.end())
            m_cursor = m_items.begin();
        else
            ++m_cursor;
        return current();
    }

    T *prev()
    {
        if (m_cursor == m_items.end()) {
            if (!m_items.empty())
                m_cursor = std::prev(m_items.end());
        } else if (m_cursor == m_items.begin()) {
            m_cursor = m_items.end();
        } else {
            --m_cursor;
        }
        return current();
    }

    T *current() { return m_cursor == m_items.end() ? nullptr : &*m_cursor; }
    const T *current() const { return m_cursor == m_items.end() ? nullptr : &*m_cursor; }

    // The value at index i, nullptr when out of range; the cursor does not move.
    T *item(int i)
    {
        if (i < 0 || i >= count())
            return nullptr;
        return &*std::next(m_items.begin(), i);
    }

    // Makes the value at index i the cursor; false (cursor unchanged) when out of range.
    bool setCurrentIndex(int i)
    {
        if (i < 0 || i >= count())
            return false;
        m_cursor = std::next(m_items.begin(), i);
        return true;
    }

    // The index of the value at that address, -1 when it is not in the list.
    int indexOf(const T *value) const
    {
        int i = 0;
        for (const T &item : m_items) {
            if (&item == value)
                return i;
            ++i;
        }
        return -1;
    }

    int currentIndex() const { return indexOf(current()); }

    void clear()
    {
        m_items.clear();
        m_cursor = m_items.end();
    }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    typename std::list<T>::iterator find(const T *value)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (&*it == value)
                return it;
        }
        return m_items.end();
    }

    std::list<T> m_items;
    typename std::list<T>::iterator m_cursor = m_items.end();
};

} // namespace belvox
