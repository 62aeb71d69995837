/*
 * Reads, writes and removes secrets through libsecret's blocking calls, so the calling thread
 * waits until the secret service has answered. Each operation first checks the two attributes,
 * then makes one call with the shared schema, and turns a GError into one of the backend's failure
 * kinds. The backend object holds no state of its own; the entries live in the service.
 */
#include "platform/secrets/libsecret_store.h"

#include <libsecret/secret.h>

#include <string>

#include "util/strings.h"

namespace wf::platform {
namespace {

using Failure = core::SecretBackend::Failure;

// With SECRET_SCHEMA_NONE the schema's name takes part in matching, so changing the name or an
// attribute name makes entries stored earlier impossible to find. The null name ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.wrenfold.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Attribute values travel as C strings: an empty one or one with a NUL cannot name an entry.
Result<void, Failure> check_attribute(std::string_view name, std::string_view value) {
    // Without this check a value such as "a\0b" would reach the C call as "a" and name another
    // entry.
    if (value.empty())
        return Err{
            Failure{Failure::Kind::BadAttribute, core::attribute_invalid_text(name, "empty")}};
    if (value.find('\0') != std::string_view::npos)
        return Err{Failure{Failure::Kind::BadAttribute,
                           core::attribute_invalid_text(name, "contains a NUL character")}};
    return {};
}

// Takes ownership of the error and frees it, so the text and the three flags must be read from it
// first. A null error is accepted and gives a Platform failure with "unknown error".
Failure failure_of(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    const bool locked =
        error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    // A refusal, a service nobody provides on the bus and a service that does not reply all count
    // as having no access, as a locked collection does, rather than as a platform fault.
    const bool denied =
        error && error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
         error->code == G_DBUS_ERROR_NO_REPLY);
    const bool cancelled =
        error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED;
    if (error) g_error_free(error);
    if (locked || denied || cancelled) return {Failure::Kind::NoAccess, core::no_access_text(text)};
    return {Failure::Kind::Platform, core::platform_failure_text(text)};
}

class LibsecretBackend final : public core::SecretBackend {
  public:
    Result<std::string, Failure> read(std::string_view service, std::string_view user) override {
        WF_TRY_VOID(check_attribute("service", service));
        WF_TRY_VOID(check_attribute("user", user));
        // The C call needs NUL-terminated strings, which a string_view does not promise; the
        // copies live until the call has returned.
        const std::string s(service), u(user);
        GError* error = nullptr;
        // The binary variant returns the secret with its length, so a NUL inside it does not cut
        // it short. The trailing arguments are attribute name and value pairs, and the final
        // nullptr ends them.
        SecretValue* value = secret_password_lookup_binary_sync(
            schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(), nullptr);
        // A null value comes back both on failure and when nothing matches, so the error has to be
        // looked at first; null without an error means no entry.
        if (error) return Err{failure_of(error)};
        if (!value) return Err{Failure{Failure::Kind::NoEntry, std::string(core::kNoEntryText)}};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copied before the unref, which may free the bytes.
        std::string text(bytes, length);
        secret_value_unref(value);
        // The store may hold bytes that are not text, for instance from another program; they are
        // reported as NotUtf8 instead of being returned.
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return Err{Failure{Failure::Kind::NotUtf8, std::string(core::kNotUtf8Text)}};
        return text;
    }

    Result<void, Failure> write(std::string_view service, std::string_view user,
                                std::string_view secret) override {
        WF_TRY_VOID(check_attribute("service", service));
        WF_TRY_VOID(check_attribute("user", user));
        const std::string s(service), u(user);
        // The label is only what a keyring program displays; lookups go by the attributes.
        const std::string label = fmt("{} ({})", s, u);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        // An item with the same attributes is replaced, so writing twice leaves one entry with the
        // newer secret.
        gboolean ok = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
            s.c_str(), "username", u.c_str(), nullptr);
        secret_value_unref(value);
        if (!ok || error) return Err{failure_of(error)};
        return {};
    }

    Result<void, Failure> remove(std::string_view service, std::string_view user) override {
        WF_TRY_VOID(check_attribute("service", service));
        WF_TRY_VOID(check_attribute("user", user));
        const std::string s(service), u(user);
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                      s.c_str(), "username", u.c_str(), nullptr);
        // FALSE also stands for "nothing matched", so the error decides first, as in read().
        // Removing an absent entry is therefore reported as NoEntry, not as success.
        if (error) return Err{failure_of(error)};
        if (!removed) return Err{Failure{Failure::Kind::NoEntry, std::string(core::kNoEntryText)}};
        return {};
    }
};

}  // namespace

std::shared_ptr<core::SecretBackend> make_libsecret_backend() {
    return std::make_shared<LibsecretBackend>();
}

void install_libsecret_store() {
    core::install_secret_backend(make_libsecret_backend());
}

}  // namespace wf::platform
