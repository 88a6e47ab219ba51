/*
 * Converts column values between the variant and plain types, and ties a transaction to a scope.
 * Whether a transaction is already open at construction decides if the guard owns a real one or a
 * savepoint, and its commit and destructor follow that choice.
 */
#include "results/database.h"

#include <cstdlib>

namespace zorvcap::results {

double asDouble(const SqlValue& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    // Text with no leading number reads as 0, and anything after the number is ignored.
    if (auto s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
    return 0;
}

long long asInt(const SqlValue& v) {
    if (auto i = std::get_if<long long>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    if (auto s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

std::string asText(const SqlValue& v) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<long long>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
    return {};
}

std::optional<double> asOptionalDouble(const SqlValue& v) {
    // Null has to be caught here, because asDouble would turn it into 0.
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return asDouble(v);
}

SqlValue sqlValue(const std::optional<double>& v) { return v ? SqlValue{*v} : SqlValue{}; }
SqlValue sqlValue(const std::optional<int>& v) { return v ? SqlValue{static_cast<long long>(*v)} : SqlValue{}; }

Transaction::Transaction(Database& db) : db_(db), nested_(db.inTransaction()) {
    if (nested_) db_.exec("SAVEPOINT zorv_nested");
    else db_.begin();
}

Transaction::~Transaction() {
    if (done_) return;
    if (!nested_) {
        db_.rollback();
        return;
    }
    try {
        db_.exec("ROLLBACK TO SAVEPOINT zorv_nested");
        // Rolling back to a savepoint leaves it open, so it is released as well.
        db_.exec("RELEASE SAVEPOINT zorv_nested");
    } catch (...) {
        db_.rollback();  // the connection is failing: give up the whole transaction
    }
}

void Transaction::commit() {
    if (nested_) db_.exec("RELEASE SAVEPOINT zorv_nested");
    else db_.commit();
    // Reached only if the statement above did not throw; after a failed commit the destructor
    // still rolls back.
    done_ = true;
}

}  // namespace zorvcap::results
