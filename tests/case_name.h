// Test names from a table row's `name`: what a player would see go wrong.
#pragma once

#include <cctype>
#include <concepts>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// A row of a table of cases: a struct whose `name` says what it tries.
template <typename Case>
concept NamedCase = requires(const Case &row) {
    { row.name } -> std::convertible_to<const char *>;
};

template <NamedCase Case> std::string caseName(const testing::TestParamInfo<Case> &row) {
    std::string name;
    for (const char *c = row.param.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

// A failed case is printed by its name, not as the bytes of its struct.
// GoogleTest finds printers of its own by argument-dependent lookup, which
// cannot reach the tests' unnamed namespaces from here; its printer class,
// specialised for every named case, can.
template <NamedCase Case> class testing::internal::UniversalPrinter<Case> {
  public:
    static void Print(const Case &row, std::ostream *out) { *out << '"' << row.name << '"'; }
};
