// doctest reports to std::cerr because the tests capture std::cout, where the system writes.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <iostream>

int main(int argc, char** argv)
{
    doctest::Context context(argc, argv);
    context.setCout(&std::cerr);
    return context.run();
}
