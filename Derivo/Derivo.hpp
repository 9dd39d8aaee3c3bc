#pragma once
// The whole framework: automatic differentiation, objective terms, the scalar function and the
// solver utilities a projected Newton method needs.

#include <Derivo/Detail/Element.hpp>
#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Detail/ScalarObjectiveTerm.hpp>
#include <Derivo/Scalar.hpp>
#include <Derivo/Utils/HessianProjection.hpp>
#include <Derivo/Utils/Helpers.hpp>
#include <Derivo/Utils/LineSearch.hpp>
#include <Derivo/Utils/NewtonDirection.hpp>
#include <Derivo/Utils/Report.hpp>
