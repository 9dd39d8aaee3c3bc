#pragma once
// Input the robust planarization refuses because of what this particular mesh is: options or faces
// that cannot work on it, which only the core can tell since they depend on the mesh's measures.
// They are thrown as std::invalid_argument, which the Python binding hands on as ValueError, like
// every other bad input value; failures of the optimisation itself stay std::runtime_error.
//
//   reject_input("Face " << f << " is degenerate");

#include <sstream>
#include <stdexcept>

#define reject_input(message)                                                                      \
    do                                                                                             \
    {                                                                                              \
        std::ostringstream velquor_message_;                                                       \
        velquor_message_ << message;                                                               \
        throw std::invalid_argument(velquor_message_.str());                                       \
    } while (false)
