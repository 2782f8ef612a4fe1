#pragma once

#include <QList>

#include <optional>
#include <vector>

namespace belvox {

struct Programme;

// Answers the scheduler's two questions about today's rows in time that does not grow with the
// day: which programme is due at a second (the first in start-time order whose window is open
// and which is still to play) and when the next one starts. It holds the rows that can still
// start (a readable window, still to play), sorted by start, and over them a tree of the
// latest end in each range; a row that becomes played leaves the tree.
class WindowIndex
{
public:
    // Rows in the order of today's schedule; rows with equal starts keep that order.
    void build(const QList<Programme> &rows);
    // A row (its index in the list given to build()) can no longer start.
    void remove(int row);

    // The index of the row due at a second of the day, if any.
    std::optional<int> dueAt(int second) const;
    // The index of the row still to play that starts first after a second of the day.
    std::optional<int> nextStartAfter(int second) const;

private:
    // The first position in [from, to) whose end is later than `second`.
    std::optional<int> firstEndingAfter(int from, int to, int second) const;
    std::optional<int> firstEndingAfter(int node, int lo, int hi, int from, int to,
                                        int second) const;
    int firstPositionStartingAfter(int second) const;

    std::vector<int> m_start; // start second of each position, ascending
    std::vector<int> m_row;   // the row at each position
    std::vector<int> m_positionOfRow;
    std::vector<int> m_latestEnd; // the tree: leaves from m_leaves on; -1 for none
    int m_leaves = 0;
};

} // namespace belvox
