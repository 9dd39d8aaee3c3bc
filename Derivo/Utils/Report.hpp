#pragma once
// Console reports and always-on checks.
//
// Every check, error, warning and progress line goes through the macros at the end of this file.
// A failed check writes one red line to std::cout,
//
//   \033[31m[ERROR] Assertion failed: -1 >= 0\033[0m (in function Derivo::range:12 in file .../Helpers.hpp)
//
// and throws std::runtime_error("[ERROR] Assertion failed: -1 >= 0"): the exception text has
// neither colour codes nor the location. The checks stay active in release builds (they do not
// depend on NDEBUG). A passing check evaluates its operands once and formats nothing.
//
// A caller that reports failures through the exceptions alone (a library entry whose users never
// asked for console output) can hold a Derivo::ConsoleSilence: while it lives, the reports of its
// thread write nothing; checks still throw exactly as before.

#include <cctype>
#include <cstddef>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Derivo::detail
{

inline bool& console_silenced()
{
    thread_local bool silenced = false;
    return silenced;
}

struct SourceLocation
{
    const char* pretty_function; // the compiler's signature text, e.g. __PRETTY_FUNCTION__
    int line;
    const char* file;
};

// Index of the bracket that closes the one opening at `open`, or npos.
inline std::size_t matching_bracket(const std::string& s, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i)
    {
        if (s[i] == '<' || s[i] == '(' || s[i] == '[')
            ++depth;
        else if (s[i] == '>' || s[i] == ')' || s[i] == ']')
        {
            if (--depth == 0)
                return i;
        }
    }
    return std::string::npos;
}

// The template bindings of a GCC/Clang signature suffix "[with int k = 12; T = double]".
inline std::map<std::string, std::string> template_bindings(const std::string& with_clause)
{
    std::map<std::string, std::string> bindings;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i <= with_clause.size(); ++i)
    {
        const char c = i < with_clause.size() ? with_clause[i] : ';';
        if (c == '<' || c == '(' || c == '[')
            ++depth;
        else if (c == '>' || c == ')' || c == ']')
            --depth;
        else if (c == ';' && depth == 0)
        {
            const std::string binding = with_clause.substr(start, i - start);
            const std::size_t eq = binding.find(" = ");
            if (eq != std::string::npos)
            {
                std::string lhs = binding.substr(0, eq);
                lhs = lhs.substr(lhs.find_last_of(' ') == std::string::npos ? 0 : lhs.find_last_of(' ') + 1);
                bindings[lhs] = binding.substr(eq + 3);
            }
            start = i + 2; // skip "; "
        }
    }
    return bindings;
}

// Replaces whole identifiers of `name` by their template bindings.
inline std::string substitute_bindings(const std::string& name, const std::map<std::string, std::string>& bindings)
{
    std::string out;
    std::size_t i = 0;
    while (i < name.size())
    {
        if (std::isalpha(static_cast<unsigned char>(name[i])) || name[i] == '_')
        {
            std::size_t j = i;
            while (j < name.size() && (std::isalnum(static_cast<unsigned char>(name[j])) || name[j] == '_'))
                ++j;
            const std::string word = name.substr(i, j - i);
            const bool qualified = (i > 0 && name[i - 1] == ':') || (j < name.size() && name[j] == ':');
            const auto found = bindings.find(word);
            out += (found != bindings.end() && !qualified) ? found->second : word;
            i = j;
        }
        else
            out += name[i++];
    }
    return out;
}

// "std::vector<long int> Derivo::range(int64_t)" -> "Derivo::range". Return types and parameter
// lists are dropped, template parameters are replaced by their values, and nested scopes such as
// lambdas keep their path: "...::eval(const X&)::<lambda(long int)>" -> "...::eval::<lambda(long int)>".
inline std::string qualified_function_name(const char* pretty_function)
{
    std::string s = pretty_function;
    std::map<std::string, std::string> bindings;
    const std::size_t with = s.rfind(" [with ");
    if (with != std::string::npos && s.back() == ']')
    {
        bindings = template_bindings(s.substr(with + 7, s.size() - with - 8));
        s.erase(with);
    }

    std::string name;
    std::size_t pos = 0;
    while (pos < s.size())
    {
        // The name of this scope starts after the last space at bracket depth 0 before its '('.
        std::size_t name_start = pos, i = pos;
        for (; i < s.size() && s[i] != '('; ++i)
        {
            if (s[i] == '<' || s[i] == '[')
            {
                // "operator<" and friends have no closing bracket; stop at the parameter list then.
                const std::size_t close = matching_bracket(s, i);
                if (close == std::string::npos)
                    continue;
                i = close;
            }
            else if (s[i] == ' ')
                name_start = i + 1;
        }
        name += s.substr(name_start, i - name_start);
        if (i >= s.size())
            break;
        const std::size_t close = matching_bracket(s, i);
        if (close == std::string::npos)
            break;
        const std::size_t nested = s.find("::", close);
        if (nested == std::string::npos)
            break;
        name += "::";
        pos = nested + 2;
    }
    return substitute_bindings(name, bindings);
}

inline void write_location(std::ostream& out, const SourceLocation& where)
{
    out << " (in function " << qualified_function_name(where.pretty_function) << ":" << where.line
        << " in file " << where.file << ")";
}

// Writes the red line, then throws with "[ERROR] " + body. The body is formatted twice, once for
// each output, so both see the operands with the same default stream formatting.
template <typename WriteBody>
[[noreturn]] void fail(const SourceLocation& where, const WriteBody& write_body)
{
    if (!console_silenced())
    {
        std::cout << "\033[31m" << "[ERROR] ";
        write_body(std::cout);
        std::cout << "\033[0m";
        write_location(std::cout, where);
        std::cout << std::endl;
    }

    std::ostringstream message;
    message << "[ERROR] ";
    write_body(message);
    throw std::runtime_error(message.str());
}

template <typename WriteBody>
void warn(const SourceLocation& where, const WriteBody& write_body)
{
    if (console_silenced())
        return;
    std::cout << "\033[33m" << "[WARNING] ";
    write_body(std::cout);
    std::cout << "\033[0m";
    write_location(std::cout, where);
    std::cout << std::endl;
    std::cout.flush();
}

template <typename WriteBody>
void info(const WriteBody& write_body)
{
    if (console_silenced())
        return;
    std::cout << "\033[32m";
    write_body(std::cout);
    std::cout << "\033[0m" << std::endl;
    std::cout.flush();
}

template <typename A, typename B>
[[noreturn]] void fail_comparison(const SourceLocation& where, const A& a, const char* op, const B& b)
{
    fail(where, [&](std::ostream& out) { out << "Assertion failed: " << a << op << b; });
}

} // namespace Derivo::detail

namespace Derivo
{

// Silences the reports of the current thread for its lifetime (see the top of this file).
class ConsoleSilence
{
  public:
    ConsoleSilence() : previous_(detail::console_silenced()) { detail::console_silenced() = true; }
    ~ConsoleSilence() { detail::console_silenced() = previous_; }
    ConsoleSilence(const ConsoleSilence&) = delete;
    ConsoleSilence& operator=(const ConsoleSilence&) = delete;

  private:
    bool previous_;
};

} // namespace Derivo

#define DERIVO_HERE (::Derivo::detail::SourceLocation{__PRETTY_FUNCTION__, __LINE__, __FILE__})

// Each operand is evaluated exactly once; on success nothing is formatted.
#define DERIVO_COMPARE(a, op, b)                                                                   \
    do                                                                                             \
    {                                                                                              \
        const auto& derivo_lhs_ = (a);                                                             \
        const auto& derivo_rhs_ = (b);                                                             \
        if (!(derivo_lhs_ op derivo_rhs_))                                                         \
            ::Derivo::detail::fail_comparison(DERIVO_HERE, derivo_lhs_, " " #op " ", derivo_rhs_); \
    } while (false)

#define assert_eq(a, b) DERIVO_COMPARE(a, ==, b)
#define assert_geq(a, b) DERIVO_COMPARE(a, >=, b)
#define assert_leq(a, b) DERIVO_COMPARE(a, <=, b)
#define assert_greater(a, b) DERIVO_COMPARE(a, >, b)
#define assert_less(a, b) DERIVO_COMPARE(a, <, b)

#define assert_that(condition)                                                                     \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
            ::Derivo::detail::fail(DERIVO_HERE,                                                    \
                                   [&](std::ostream& out) { out << "Assertion failed: " #condition; }); \
    } while (false)

// For Eigen vectors and matrices: fails if any coefficient is infinite or NaN, printing all of them.
#define assert_finite(value)                                                                       \
    do                                                                                             \
    {                                                                                              \
        const auto& derivo_value_ = (value);                                                       \
        if (!derivo_value_.allFinite())                                                            \
            ::Derivo::detail::fail(DERIVO_HERE, [&](std::ostream& out)                             \
                                   { out << "Assertion failed: Not finite " << derivo_value_; });  \
    } while (false)

// The message may be a chain of streamed pieces: report_warning("max is " << x).
#define report_error(message)                                                                      \
    ::Derivo::detail::fail(DERIVO_HERE, [&](std::ostream& out) { out << message; })

#define report_warning(message)                                                                    \
    ::Derivo::detail::warn(DERIVO_HERE, [&](std::ostream& out) { out << message; })

#define report_info(message) ::Derivo::detail::info([&](std::ostream& out) { out << message; })
