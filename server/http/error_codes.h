#pragma once

// The error codes of the API replies, each defined once. They are the
// system's own texts (lower_snake_case) that clients and the dashboard match
// on, sent as `code` (and, through jsonError, also as `error`). Handlers of
// every folder from here on name a code through these constants rather than
// a literal, so a code cannot be misspelt in one place only.

#include <string_view>

namespace tarnwick::server {

// The request front and the router's frame.
inline constexpr std::string_view kInvalidRequestCode = "invalid_request";
inline constexpr std::string_view kStorageOperationFailedCode = "storage_operation_failed";
inline constexpr std::string_view kMethodNotAllowedCode = "method_not_allowed";
inline constexpr std::string_view kRouteNotFoundCode = "route_not_found";
inline constexpr std::string_view kCsrfRequiredCode = "csrf_required";
inline constexpr std::string_view kLocalAuthorizationRequiredCode = "local_authorization_required";
inline constexpr std::string_view kClientUserRequiredCode = "client_user_required";
inline constexpr std::string_view kClientUserDisabledCode = "client_user_disabled";
inline constexpr std::string_view kServerOwnerRequiredCode = "server_owner_required";
inline constexpr std::string_view kOriginNotAllowedCode = "origin_not_allowed";
inline constexpr std::string_view kInvalidUserScopeCode = "invalid_user_scope";
inline constexpr std::string_view kInvalidProjectKeyCode = "invalid_project_key";

// Projects and records.
inline constexpr std::string_view kProjectNotFoundCode = "project_not_found";
inline constexpr std::string_view kProjectRequiredCode = "project_required";
inline constexpr std::string_view kRecordNotFoundCode = "record_not_found";
inline constexpr std::string_view kProjectNameRequiredCode = "project_name_required";
inline constexpr std::string_view kProjectNameConfirmationRequiredCode = "project_name_confirmation_required";
inline constexpr std::string_view kInvalidRestoreProjectIdCode = "invalid_restore_project_id";

// Memory, recall and the context tree.
inline constexpr std::string_view kSessionRequiredCode = "session_required";
inline constexpr std::string_view kSessionNotFoundCode = "session_not_found";
inline constexpr std::string_view kMemoryNotFoundCode = "memory_not_found";
inline constexpr std::string_view kInvalidMemoryActionCode = "invalid_memory_action";
inline constexpr std::string_view kInvalidFolderCode = "invalid_folder";

// API keys.
inline constexpr std::string_view kKeyNotFoundCode = "key_not_found";
inline constexpr std::string_view kExplicitRotationCode = "self_hosted_keys_use_explicit_rotation";

// Language packs.
inline constexpr std::string_view kLanguagePackNotFoundCode = "language_pack_not_found";

// The dashboard password.
inline constexpr std::string_view kUnknownOperationCode = "unknown_operation";
inline constexpr std::string_view kPasswordAlreadySetCode = "password_already_set";
inline constexpr std::string_view kPasswordSetupRequiredCode = "password_setup_required";
inline constexpr std::string_view kSetupOnServerMachineCode = "setup_on_server_machine";
inline constexpr std::string_view kIncorrectPasswordCode = "incorrect_password";
inline constexpr std::string_view kPasswordLengthCode = "password_length";
inline constexpr std::string_view kTryAgainLaterCode = "try_again_later";

}  // namespace tarnwick::server
