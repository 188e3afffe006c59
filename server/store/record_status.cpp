/*
 * Builds the SQL status filter as text, with the statuses written in as quoted literals.
 */
#include "server/store/record_status.h"

#include <stdexcept>

namespace tarnwick::server {

std::string statusNotInSql(std::string_view bodyColumn, std::span<const std::string_view> statuses) {
    // Without coalesce a missing status would make the comparison NULL and drop the row.
    std::string sql = "coalesce(json_extract(";
    sql += bodyColumn;
    sql += ",'$.status'),'active') NOT IN (";
    bool first = true;
    for (std::string_view status : statuses) {
        if (status.find('\'') != std::string_view::npos) throw std::logic_error("status text holds a quote");
        if (!first) sql += ',';
        first = false;
        sql += '\'';
        sql += status;
        sql += '\'';
    }
    sql += ')';
    return sql;
}

}  // namespace tarnwick::server
