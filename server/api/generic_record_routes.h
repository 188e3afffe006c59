#pragma once

// The record kinds without server logic of their own (decisions, tasks,
// responses, context notes, receipt rules, teams): create, update, delete,
// get and list by one family of routes driven by genericRecordRoutes, plus
// the read-only admin lists across one kind and the admin reads of one
// record by id. Every route here is the owner's except "adminTasks", which a
// client key may call; the frame has applied the method rule and admitted
// the caller before a handler runs.

#include "server/api/route_table.h"

namespace tarnwick::server {

// Adds, at DispatchStage::genericRecords, the five routes (name + "Create",
// "Update", "Delete", "Get", "sList") of every row of genericRecordRoutes
// but the project row, which the project routes answer; at
// DispatchStage::adminLists the admin list routes ("adminProjectMemory" for
// any method, the memory wipe answering DELETE earlier); at
// DispatchStage::adminDetails the admin detail routes but the memory detail
// row, which the memory routes answer.
//
// A create or update stores the merged payload over the stored members,
// without `accountId`, `projectId`, `apiKey` and the caller's `projectKey`
// and `project_key` (also inside `data`).
void registerGenericRecordRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
