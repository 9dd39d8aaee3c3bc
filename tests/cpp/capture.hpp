#pragma once
// Redirects std::cout into a string for the lifetime of the object.

#include <iostream>
#include <sstream>
#include <string>

struct CaptureCout
{
    std::ostringstream buffer;
    std::streambuf* previous;
    CaptureCout() : previous(std::cout.rdbuf(buffer.rdbuf())) {}
    ~CaptureCout() { std::cout.rdbuf(previous); }
    std::string text() const { return buffer.str(); }
};

// Runs `f`, expects it to throw std::runtime_error, and returns the exception's text.
template <typename F>
std::string thrown_message(F&& f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<nothing thrown>";
}
