/*
 * Builds and queries the index declared in WindowIndex.h. The end seconds sit in a max-tree laid
 * out as an implicit binary heap: root at 1, children of n at 2n and 2n+1, leaves from m_leaves
 * on. remove() clears a leaf to -1 and repairs its ancestors, so played rows drop out without a
 * rebuild. Both queries are a binary search on start seconds followed by a leftmost descent for an
 * end later than a given second, mapped back to the caller's row index through m_row.
 */
#include "WindowIndex.h"

#include "Programme.h"

#include <algorithm>

namespace belvox {

namespace {
int secondOf(const QTime &t)
{
    return t.msecsSinceStartOfDay() / 1000;
}
} // namespace

void WindowIndex::build(const QList<Programme> &rows)
{
    std::vector<int> candidates;
    for (int i = 0; i < rows.size(); ++i) {
        const Programme &p = rows.at(i);
        if (p.hasWindow() && p.stillToPlay())
            candidates.push_back(i);
    }
    // stable_sort keeps schedule order among equal starts, so the earlier schedule row wins ties
    // in both queries.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return rows.at(a).start < rows.at(b).start; });
    const int n = int(candidates.size());
    m_row = candidates;
    m_start.resize(n);
    m_positionOfRow.assign(rows.size(), -1);
    // m_leaves is the smallest power of two not below n, and at least 1; e.g. n = 3 gives 4 leaves
    // and 8 slots, where slot 0 is unused and leaf 7 stays -1.
    m_leaves = 1;
    while (m_leaves < n)
        m_leaves *= 2;
    m_latestEnd.assign(2 * m_leaves, -1);
    for (int pos = 0; pos < n; ++pos) {
        const Programme &p = rows.at(m_row[pos]);
        m_start[pos] = secondOf(p.start);
        m_positionOfRow[m_row[pos]] = pos;
        m_latestEnd[m_leaves + pos] = secondOf(p.end);
    }
    for (int node = m_leaves - 1; node >= 1; --node)
        m_latestEnd[node] = std::max(m_latestEnd[2 * node], m_latestEnd[2 * node + 1]);
}

void WindowIndex::remove(int row)
{
    // Rows outside the list, rows never indexed and rows already removed are ignored, so removing
    // twice changes nothing.
    if (row < 0 || row >= int(m_positionOfRow.size()) || m_positionOfRow[row] < 0)
        return;
    int node = m_leaves + m_positionOfRow[row];
    m_positionOfRow[row] = -1;
    m_latestEnd[node] = -1;
    for (node /= 2; node >= 1; node /= 2)
        m_latestEnd[node] = std::max(m_latestEnd[2 * node], m_latestEnd[2 * node + 1]);
}

int WindowIndex::firstPositionStartingAfter(int second) const
{
    // upper_bound gives the first position whose start is later than `second`; every position
    // before it started at or before that second.
    return int(std::upper_bound(m_start.begin(), m_start.end(), second) - m_start.begin());
}

std::optional<int> WindowIndex::firstEndingAfter(int from, int to, int second) const
{
    if (m_latestEnd.empty())
        return std::nullopt;
    return firstEndingAfter(1, 0, m_leaves, from, to, second);
}

std::optional<int> WindowIndex::firstEndingAfter(int node, int lo, int hi, int from, int to,
                                                 int second) const
{
    // Only the nodes along the two edges of [from, to) are split; a node wholly inside whose
    // latest end is later leads straight down to the answer.
    if (hi <= from || lo >= to || m_latestEnd[node] <= second)
        return std::nullopt;
    if (node >= m_leaves)
        return node - m_leaves;
    const int mid = lo + (hi - lo) / 2;
    // Trying the left half first returns the smallest matching position, that is the earliest
    // start.
    if (const std::optional<int> left = firstEndingAfter(2 * node, lo, mid, from, to, second))
        return left;
    return firstEndingAfter(2 * node + 1, mid, hi, from, to, second);
}

std::optional<int> WindowIndex::dueAt(int second) const
{
    // With starts 100, 200, 300 and ends 150, 400, 350, dueAt(250) searches positions 0 and 1 and
    // returns the row at position 1, whose window 200..400 is open.
    const std::optional<int> pos = firstEndingAfter(0, firstPositionStartingAfter(second), second);
    if (!pos)
        return std::nullopt;
    return m_row[*pos];
}

std::optional<int> WindowIndex::nextStartAfter(int second) const
{
    // Removed leaves hold -1 and every real end is at least 0, so an end later than -1 matches any
    // leaf still in the tree.
    const std::optional<int> pos =
        firstEndingAfter(firstPositionStartingAfter(second), int(m_start.size()), -1);
    if (!pos)
        return std::nullopt;
    return m_row[*pos];
}

} // namespace belvox
