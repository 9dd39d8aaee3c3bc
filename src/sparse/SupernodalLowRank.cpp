// Solves with a factored matrix plus a term of low rank, A + U U^T, without a new factorisation.
//
// With P A P^T = L L^T and W = L^-1 P U, A + U U^T = P^T L (I + W W^T) L^T P, and by the Woodbury
// identity (I + W W^T)^-1 = I - W S^-1 W^T with S = I + W^T W, a k x k matrix for k columns of U.
// A column of U with entries in a few rows makes W's column nonzero only on the paths from their
// supernodes to the root of the elimination tree, so W costs a share of a factorisation that the
// paths decide: small for a few columns, as much as a factorisation when the paths cover the top
// of the tree many times over.

#include "SupernodalCholesky.hpp"

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Dense>

#include <algorithm>
#include <iterator>

namespace Velquor
{

std::vector<std::vector<int>> SupernodalCholesky::term_paths(const LowRankTerm& U) const
{
    std::vector<std::vector<int>> paths(supernodes.size());
    for (int j = 0; j < U.columns(); ++j)
        for (int e = U.start[static_cast<std::size_t>(j)]; e < U.start[static_cast<std::size_t>(j) + 1]; ++e)
        {
            const int column = new_of_old[static_cast<std::size_t>(U.rows[static_cast<std::size_t>(e)])];
            std::vector<int>& here = paths[static_cast<std::size_t>(supernode_of[static_cast<std::size_t>(column)])];
            if (here.empty() || here.back() != j)
                here.push_back(j);
        }
    // Children come before their parents: hand every supernode's columns up the tree.
    std::vector<int> merged;
    for (std::size_t s = 0; s < supernodes.size(); ++s)
    {
        const int parent = supernodes[s].parent;
        if (parent < 0 || paths[s].empty())
            continue;
        std::vector<int>& up = paths[static_cast<std::size_t>(parent)];
        merged.clear();
        std::set_union(up.begin(), up.end(), paths[s].begin(), paths[s].end(), std::back_inserter(merged));
        up.swap(merged);
    }
    return paths;
}

bool SupernodalCholesky::solve_with_term(const LowRankTerm& U, const Eigen::VectorXd& b, const double max_cost,
                                         Eigen::VectorXd& x) const
{
    assert_eq(b.size(), n);
    if (status != Eigen::Success)
        return false;
    const int k = U.columns();
    const std::vector<std::vector<int>> paths = term_paths(U);
    double flops = k * k * (k / 3.0) + 2.0 * k * static_cast<double>(n) + 4.0 * static_cast<double>(factor.size());
    for (std::size_t s = 0; s < supernodes.size(); ++s) // substitution, update below, W^T W
    {
        const double a = static_cast<double>(paths[s].size());
        const double m = static_cast<double>(supernodes[s].rows.size()), w = supernodes[s].width;
        flops += a * (w * w + 2.0 * w * (m - w)) + w * a * a;
    }
    if (!(flops < max_cost * factor_flops))
        return false;

    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i)
        y[new_of_old[static_cast<std::size_t>(i)]] = b[i];
    forward(y); // c = L^-1 P b
    if (k > 0)
        subtract_term_correction(U, paths, y);
    backward(y);
    x.resize(n);
    for (Eigen::Index i = 0; i < n; ++i)
        x[i] = y[new_of_old[static_cast<std::size_t>(i)]];
    return true;
}

void SupernodalCholesky::subtract_term_correction(const LowRankTerm& U, const std::vector<std::vector<int>>& paths,
                                                  Eigen::VectorXd& y) const
{
    const int k = U.columns();

    // W = L^-1 P U, column by column dense (n x k), computed on the paths only; with it S = I +
    // W^T W and W^T c, both summed supernode by supernode in tree order.
    Eigen::MatrixXd W = Eigen::MatrixXd::Zero(n, k);
    for (int j = 0; j < k; ++j)
        for (int e = U.start[static_cast<std::size_t>(j)]; e < U.start[static_cast<std::size_t>(j) + 1]; ++e)
            W(new_of_old[static_cast<std::size_t>(U.rows[static_cast<std::size_t>(e)])], j) +=
                U.values[static_cast<std::size_t>(e)];
    Eigen::MatrixXd S = Eigen::MatrixXd::Identity(k, k);
    Eigen::VectorXd Wc = Eigen::VectorXd::Zero(k);
    Eigen::MatrixXd B, G;
    for (std::size_t s = 0; s < supernodes.size(); ++s)
    {
        const std::vector<int>& active = paths[s];
        if (active.empty())
            continue;
        const Supernode& node = supernodes[s];
        const int m = static_cast<int>(node.rows.size()), w = node.width, a = static_cast<int>(active.size());
        const double* const panel = factor.data() + node.offset;
        if (m <= small_front_rows) // column by column, as the substitution does
        {
            const int* const rows = node.rows.data();
            for (const int j : active)
            {
                double* const column = W.col(j).data();
                for (int c = 0; c < w; ++c)
                {
                    const double* const l = panel + static_cast<std::ptrdiff_t>(c) * m;
                    const double v = column[rows[c]] /= l[c];
                    if (v != 0.0)
                        for (int i = c + 1; i < m; ++i)
                            column[rows[i]] -= l[i] * v;
                }
            }
        }
        else
        {
            const Eigen::Map<const Eigen::MatrixXd> L(panel, m, w);
            B.resize(w, a);
            for (int c = 0; c < a; ++c)
                B.col(c) = W.col(active[static_cast<std::size_t>(c)]).segment(node.first, w);
            L.topRows(w).triangularView<Eigen::Lower>().solveInPlace(B);
            for (int c = 0; c < a; ++c)
                W.col(active[static_cast<std::size_t>(c)]).segment(node.first, w) = B.col(c);
            if (m > w)
            {
                G.noalias() = L.bottomRows(m - w) * B;
                for (int c = 0; c < a; ++c)
                {
                    double* const column = W.col(active[static_cast<std::size_t>(c)]).data();
                    for (int r = 0; r < m - w; ++r)
                        column[node.rows[static_cast<std::size_t>(w + r)]] -= G(r, c);
                }
            }
        }
        // This supernode's rows of W are final: their share of W^T W (lower triangle) and W^T c.
        for (int c = 0; c < a; ++c)
        {
            const int jc = active[static_cast<std::size_t>(c)];
            const auto wc = W.col(jc).segment(node.first, w);
            Wc[jc] += wc.dot(y.segment(node.first, w));
            for (int d = c; d < a; ++d)
            {
                const int jd = active[static_cast<std::size_t>(d)];
                S(jd, jc) += W.col(jd).segment(node.first, w).dot(wc);
            }
        }
    }
    const Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> small(S); // S >= I: always positive definite
    const Eigen::VectorXd t = small.solve(Wc);
    for (std::size_t s = 0; s < supernodes.size(); ++s) // y -= W t, where W has entries
        for (const int j : paths[s])
            y.segment(supernodes[s].first, supernodes[s].width) -=
                t[j] * W.col(j).segment(supernodes[s].first, supernodes[s].width);
}

} // namespace Velquor
