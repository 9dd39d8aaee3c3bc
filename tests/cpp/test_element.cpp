/*
 * Checks how an Element hands out the coordinates of a handle and records their global indices.
 * Active scalars carry a unit gradient whose slot follows the order of first request, while plain
 * doubles carry the value alone, but both fill the same index list. Requests out of range or
 * beyond the valence are expected to throw a set message.
 */
#include "capture.hpp"

#include <Derivo/Detail/Element.hpp>

#include <doctest/doctest.h>

#include <vector>

namespace
{
using S12 = Derivo::Scalar<12, double, 1>;
using S3 = Derivo::Scalar<3, double, 0>;

// Each value tells its index, x[i] = 10 + i, so a coordinate read from the wrong place shows.
Eigen::VectorXd iota(int n)
{
    Eigen::VectorXd x(n);
    for (int i = 0; i < n; ++i)
        x[i] = 10.0 + i;
    return x;
}

std::vector<std::int64_t> indices(const Derivo::IndexList<12>& list)
{
    return std::vector<std::int64_t>(list.begin(), list.end());
}
} // namespace

TEST_CASE("global_idx maps handle and coordinate and checks the range")
{
    // The index is 3 * 2 + 1 = 7. Below, handle -1 starts at -3, and handle 3 starts at 9, one
    // past the last index 8.
    CHECK(Derivo::global_idx(2, 1, 9) == 7);
    CaptureCout out;
    CHECK(thrown_message([] { Derivo::global_idx(-1, 0, 9); }) == "[ERROR] Assertion failed: -3 >= 0");
    CHECK(thrown_message([] { Derivo::global_idx(3, 0, 9); }) == "[ERROR] Assertion failed: 9 < 9");
}

TEST_CASE("active variables are numbered in the order of first request")
{
    const Eigen::VectorXd x = iota(30);
    Derivo::Element<3, 4, S12> element(0, x);
    const std::vector<std::int64_t> handles = {7, 2, 9, 0};
    for (std::size_t i = 0; i < handles.size(); ++i)
    {
        const auto v = element.variables(handles[i]);
        for (int k = 0; k < 3; ++k)
        {
            CHECK(v[k].value == x[3 * handles[i] + k]);
            CHECK(v[k].gradient == S12::GradType::Unit(3 * i + k));
            CHECK(v[k].hessian.isZero());
        }
    }
    CHECK(indices(element.global_indices) ==
          std::vector<std::int64_t>{21, 22, 23, 6, 7, 8, 27, 28, 29, 0, 1, 2});

    // Asking again maps to the first slots and does not grow the list.
    const auto again = element.variables(2);
    // Handle 2 came second and so owns slots 3 to 5; its coordinate 1 has slot 4.
    CHECK(again[1].gradient == S12::GradType::Unit(4));
    CHECK(element.global_indices.size() == 12);
}

TEST_CASE("passive elements return plain coordinates and record handles the same way")
{
    const Eigen::VectorXd x = iota(12);
    Derivo::Element<3, 4, double> element(5, x);
    CHECK(element.handle == 5);
    // Handle 3 starts at index 9, where x holds 19.
    CHECK(element.variables(3) == Eigen::Vector3d(19, 20, 21));
    CHECK(element.variables(1) == Eigen::Vector3d(13, 14, 15));
    CHECK(element.global_indices.size() == 6);
}

TEST_CASE("variables rejects handles out of range and more handles than the valence, in every kind")
{
    const Eigen::VectorXd x = iota(10); // handles 0..2 fit, 3*3+3 > 10
    CaptureCout out;
    struct Case
    {
        std::function<void()> request;
        std::string message;
    };
    // Each bound has its own message. With 10 values, handle 4 starts at 12, already past the end;
    // handle 3 starts at 9, which is inside, but its three coordinates would end at 12.
    const std::vector<Case> cases = {
        {[&] { Derivo::Element<3, 4, double>(0, x).variables(-1); }, "[ERROR] Assertion failed: -3 >= 0"},
        {[&] { Derivo::Element<3, 4, double>(0, x).variables(4); }, "[ERROR] Assertion failed: 12 < 10"},
        {[&] { Derivo::Element<3, 4, double>(0, x).variables(3); }, "[ERROR] Assertion failed: 12 <= 10"},
        {[&] {
             Derivo::Element<3, 1, double> e(0, x);
             e.variables(0);
             e.variables(1);
         },
         "[ERROR] Too many variables requested via element.variables(...)."},
        {[&] {
             // The valence of 1 counts different handles: asking for 2 twice is allowed, and the
             // request for 0 is the one that fails.
             Derivo::Element<3, 1, S3> e(0, x);
             e.variables(2);
             e.variables(2);
             e.variables(0);
         },
         "[ERROR] Too many variables requested via element.variables(...)."},
    };
    for (const auto& c : cases)
        CHECK(thrown_message(c.request) == c.message);

    // A failed request leaves the list as it was.
    Derivo::Element<3, 1, S3> e(0, x);
    // Handle 1 takes up the valence of 1, so the request for 2 fails and its indices must not be
    // in the list: 3 entries, not 6.
    e.variables(1);
    thrown_message([&] { e.variables(2); });
    CHECK(e.global_indices.size() == 3);
}
