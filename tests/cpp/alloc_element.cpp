// One element evaluation of the planarization energies (second order, the most expensive kind)
// and the projection of its Hessian must not touch the heap.
#include "counting_allocator.hpp"

#include "module/Energies.hpp"

#include <Derivo/Detail/ScalarObjectiveTerm.hpp>

#include <doctest/doctest.h>

#include <vector>

namespace
{
using Term4 = Derivo::ScalarObjectiveTerm<3, 4, double, std::int64_t, std::int64_t>;
using Term1 = Derivo::ScalarObjectiveTerm<3, 1, double, std::int64_t, std::int64_t>;
using counting_allocator::heap_allocations_of;
} // namespace

// Each check counts only what runs inside its lambda, so the inputs, elements and results are
// built beforehand and their own heap use stays out of the count.
TEST_CASE("a planarity and a closeness element evaluate and project without allocating")
{
    const std::vector<Velquor::Window> windows = {Velquor::Window(0, 1, 2, 3)};
    const int n_windows = 1, n = 4;
    const std::vector<Eigen::Vector3d> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}};
    const double scale = 1.0, w = 0.5;
    Eigen::VectorXd x(12);
    // The four points are deliberately not coplanar: the edges (0.9, 0.1, 0), (0, 0.9, 0.2) and
    // (-1, 0, 0.8) have triple product 0.628, which the check for a positive value below relies
    // on.
    x << 0.1, 0, 0, 1, 0.1, 0, 1, 1, 0.2, 0, 1, 1;

    const Velquor::PlanarityEnergy planarity{windows, n_windows};
    const Velquor::ClosenessEnergy closeness{scale, vertices, w, n};

    Term4::SecondOrderElement window(0, x);
    Term1::SecondOrderElement vertex(3, x);
    Term4::SecondOrder p;
    Term1::SecondOrder c;
    CHECK(heap_allocations_of([&] {
              p = planarity(window);
              c = closeness(vertex);
              Derivo::project_positive_definite<12>(p.hessian, 1e-9);
              Derivo::project_positive_definite<3>(c.hessian, 1e-9);
          }) == 0);
    CHECK(p.value > 0);
    // Four corners with three coordinates each.
    CHECK(window.global_indices.size() == 12);

    // Through the type-erased evaluator the term uses, too.
    const Term4 term(12, std::vector<std::int64_t>{0}, planarity);
    // Fetched outside the counted lambda, so that only the call through it is measured.
    const auto evaluator = term.energy->get_active_second_order();
    Term4::SecondOrderElement again(0, x);
    Term4::SecondOrder q;
    CHECK(heap_allocations_of([&] { q = evaluator(again); }) == 0);
    // Only the values are compared, exactly: p.hessian has been through the projection by now,
    // while q.hessian has not.
    CHECK(q.value == p.value);
}
