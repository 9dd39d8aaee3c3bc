#pragma once
// A symmetric term U U^T of low rank whose columns have a few entries each, as a step adds to a
// Newton system that is already factored.

#include <vector>

namespace Velquor
{

struct LowRankTerm
{
    std::vector<int> start{0}; // column j has the entries start[j] .. start[j + 1] - 1
    std::vector<int> rows;
    std::vector<double> values;

    int columns() const { return static_cast<int>(start.size()) - 1; }

    void clear()
    {
        start.assign(1, 0);
        rows.clear();
        values.clear();
    }

    void add(const int row, const double value)
    {
        rows.push_back(row);
        values.push_back(value);
    }

    void end_column() { start.push_back(static_cast<int>(rows.size())); }
};

} // namespace Velquor
