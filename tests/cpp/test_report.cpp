/*
 * Checks the assertion and reporting helpers by what they print and what they throw. A failing
 * check is run inside thrown_message, which yields the exception text, while a CaptureCout alive
 * in the same scope holds the printed line. The printed line has colour and location; the
 * exception carries the tagged body without either.
 */
#include "capture.hpp"

#include <Derivo/Utils/Helpers.hpp>

#include <Eigen/Core>
#include <doctest/doctest.h>

#include <cmath>
#include <limits>

namespace
{
// ANSI terminal sequences. The reset is expected right after the message, so the location that
// follows is uncoloured.
const std::string red = "\033[31m", yellow = "\033[33m", green = "\033[32m", reset = "\033[0m";

int checked_division(int a, int b)
{
    assert_greater(b, 0);
    return a / b;
}

} // namespace

namespace report_test
{
// Mixes a value and a type parameter so that the reported function name has to spell out both.
template <int K, typename T>
struct Holder
{
    static void check(T x) { assert_less(x, K); }
};
} // namespace report_test

TEST_CASE("a failed check writes a red line with its location and throws the plain body")
{
    CaptureCout out;
    const std::string message = thrown_message([] { checked_division(1, -2); });
    CHECK(message == "[ERROR] Assertion failed: -2 > 0");
    const std::string line = out.text();
    CHECK(line.rfind(red + "[ERROR] Assertion failed: -2 > 0" + reset + " (in function ", 0) == 0);
    CHECK(line.find("checked_division:") != std::string::npos);
    CHECK(line.find(" in file ") != std::string::npos);
    // Matching just the file name and the closing bracket keeps the check independent of the build
    // directory.
    CHECK(line.find("test_report.cpp)\n") != std::string::npos);
    CHECK(message.find('\033') == std::string::npos);
}

TEST_CASE("the location names the function qualified by namespace, class and template arguments")
{
    CaptureCout out;
    thrown_message([] { report_test::Holder<3, int>::check(7); });
    CHECK(out.text().find("(in function report_test::Holder<3, int>::check:") != std::string::npos);
}

TEST_CASE("the comparison checks print their operands' values with default stream formatting")
{
    CaptureCout out;
    struct Case
    {
        std::function<void()> check;
        std::string body;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double third = 1.0 / 3.0, big = 1.5e20;
    // NaN differs from itself, so the first check fails. Numbers show the stream's six significant
    // digits, as in 0.333333. assert_that prints the expression's source text, not its value, and
    // report_error has no "Assertion failed:" prefix.
    const std::vector<Case> cases = {
        {[&] { assert_eq(nan, nan); }, "Assertion failed: nan == nan"},
        {[&] { assert_eq(third, 2.0); }, "Assertion failed: 0.333333 == 2"},
        {[&] { assert_geq(-1, 0); }, "Assertion failed: -1 >= 0"},
        {[&] { assert_leq(big, 1.0); }, "Assertion failed: 1.5e+20 <= 1"},
        {[&] { assert_less(12, 12); }, "Assertion failed: 12 < 12"},
        {[&] { assert_that(1 + 1 == 3); }, "Assertion failed: 1 + 1 == 3"},
        {[&] { report_error("Linear solve failed."); }, "Linear solve failed."},
    };
    for (const auto& c : cases)
        CHECK(thrown_message(c.check) == "[ERROR] " + c.body);
}

TEST_CASE("passing checks evaluate each operand once and write nothing")
{
    CaptureCout out;
    int evaluations = 0;
    auto counted = [&](int v) { ++evaluations; return v; };
    assert_eq(counted(1), counted(1));
    assert_geq(counted(2), 1);
    assert_that(counted(1) == 1);
    assert_finite(Eigen::Vector3d(1, 2, 3));
    // Two calls come from assert_eq and one each from assert_geq and assert_that. An operand
    // evaluated again for the message would raise the count.
    CHECK(evaluations == 4);
    CHECK(out.text().empty());
}

TEST_CASE("assert_finite prints the whole value, one coefficient per line for a vector")
{
    CaptureCout out;
    const Eigen::Vector3d v(1.0, std::numeric_limits<double>::infinity(), 3.0);
    const std::string message = thrown_message([&] { assert_finite(v); });
    // Eigen pads coefficients to a common width: "inf" takes three characters, so 1 and 3 get two
    // leading spaces.
    CHECK(message == "[ERROR] Assertion failed: Not finite   1\ninf\n  3");
    CHECK(out.text().rfind(red + "[ERROR] Assertion failed: Not finite   1\ninf\n  3" + reset, 0) == 0);
}

TEST_CASE("a warning is yellow, carries the location, is flushed, and does not throw")
{
    CaptureCout out;
    // The argument is a chain of stream insertions, and 2.0 prints as "2" under default
    // formatting.
    report_warning("Gradient max norm is " << 2.0 << "!");
    const std::string line = out.text();
    CHECK(line.rfind(yellow + "[WARNING] Gradient max norm is 2!" + reset + " (in function ", 0) == 0);
    CHECK(line.back() == '\n');
}

TEST_CASE("a progress line is green, with no tag and no location")
{
    CaptureCout out;
    report_info("Final energy: " << 0.125);
    // Comparing the whole text, not a prefix, is what rules out a tag or location.
    CHECK(out.text() == green + "Final energy: 0.125" + reset + "\n");
}

TEST_CASE("range counts from zero and rejects negative counts")
{
    // Zero is the smallest count accepted; -1 fails the >= 0 check below.
    CHECK(Derivo::range(0).empty());
    CHECK(Derivo::range(3) == std::vector<std::int64_t>{0, 1, 2});
    CaptureCout out;
    CHECK(thrown_message([] { Derivo::range(-1); }) == "[ERROR] Assertion failed: -1 >= 0");
    CHECK(out.text().find("(in function Derivo::range:") != std::string::npos);
}
