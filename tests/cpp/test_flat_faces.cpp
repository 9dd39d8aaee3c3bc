/*
 * Checks the flat face storage: one list of corner indices, and offsets where face f owns the
 * entries from offsets[f] up to, but not including, offsets[f + 1]. Faces are built from nested
 * lists or by filling both members directly. check_faces must accept the well-formed ones and name
 * the exact fault in the others.
 */
#include "capture.hpp"
#include "robust/mesh/FlatFaces.hpp"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST_CASE("flat faces from index lists: corners face after face, offsets from 0")
{
    const Velquor::FlatFaces faces = {{0, 1, 2, 3}, {3, 4, 0, 1, 2}, {1, 5, 2}};
    CHECK(faces.indices == std::vector<int>{0, 1, 2, 3, 3, 4, 0, 1, 2, 1, 5, 2});
    CHECK(faces.offsets == std::vector<std::int64_t>{0, 4, 9, 12});
    REQUIRE(faces.size() == 3);
    // Face 1 spans entries 4 to 8, hence 5 corners; corner (2, 1) is indices[9 + 1] = 5.
    CHECK(faces.corners(1) == 5);
    CHECK(faces.corner(2, 1) == 5);
    CHECK(Velquor::FlatFaces().size() == 0);
    CHECK_NOTHROW(Velquor::check_faces(faces, 6));
    CHECK_NOTHROW(Velquor::check_faces(Velquor::FlatFaces(), 0));
}

TEST_CASE("flat faces: the contract is checked, the offsets before any corner is read")
{
    struct Case
    {
        std::string name;
        std::vector<int> indices;
        std::vector<std::int64_t> offsets;
        std::string message;
    };
    // In the decreasing case both ends are right (0 and 6), yet face 0 would run to 9 in a list of
    // 6, so the offsets must be checked before corners are read. Face 1 is named because it goes
    // from 9 to 3.
    const std::vector<Case> cases = {
        {"no offsets", {}, {}, "[ERROR] Face offsets must start at 0 and end at the number of corners, 0."},
        {"not from 0", {0, 1, 2}, {1, 3}, "[ERROR] Face offsets must start at 0 and end at the number of corners, 3."},
        {"past the corners", {0, 1, 2}, {0, 4}, "[ERROR] Face offsets must start at 0 and end at the number of corners, 3."},
        {"decreasing", {0, 1, 2, 0, 1, 2}, {0, 9, 3, 6}, "[ERROR] Face offsets must not decrease; face 1 ends before it starts."},
        {"two corners", {0, 1, 2, 0, 1}, {0, 3, 5}, "[ERROR] Assertion failed: 2 >= 3"},
        {"corner out of range", {0, 1, 2, 0, 1, 4}, {0, 3, 6}, "[ERROR] Face 1 has corner index 4, outside the vertex range 0..3."},
        {"negative corner", {0, -1, 2}, {0, 3}, "[ERROR] Face 0 has corner index -1, outside the vertex range 0..3."},
    };
    CaptureCout quiet;
    for (const Case& c : cases)
    {
        CAPTURE(c.name);
        Velquor::FlatFaces faces;
        faces.indices = c.indices;
        faces.offsets = c.offsets;
        CHECK(thrown_message([&] { Velquor::check_faces(faces, 4); }) == c.message);
    }
}
