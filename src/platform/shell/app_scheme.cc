/*
 * Answers the page's requests for the app's own scheme from files embedded in the program. A
 * request goes from address check to file lookup, then to a cache of decompressed contents, and
 * ends in exactly one finish call, with an error or with a response carrying the content security
 * policy. The cache, served_, belongs to the shell and is released when it shuts down.
 */
#include "platform/shell/app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "platform/shell/frontend_files.h"
#include "platform/shell/shell_internal.h"
#include "util/log.h"

namespace wf::platform::shell {

void DesktopShell::register_app_scheme() {
    // The handler gets the shell as a bare pointer with no destroy notify, so the shell must
    // outlive the requests of this context.
    webkit_web_context_register_uri_scheme(
        context_, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<DesktopShell*>(self)->serve_request(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure keeps WebKit from treating the pages as insecure content; CORS-enabled lets
    // cross-origin requests to the scheme be made under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// ---- the embedded front end -----------------------------------------------------------------

void DesktopShell::serve_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_uri(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address");
        // WebKit takes its own copy of the error, so it is freed here.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && raw_path[0] ? raw_path : "/";
    const EmbeddedFile* file = resolve_frontend_path(frontend_files(), path);
    GBytes* bytes = nullptr;
    if (file) {
        // Keyed by the resolved file's path, not the requested one, so requests that resolve to
        // the same file share one decompressed copy.
        auto cached = served_.find(std::string(file->path));
        if (cached != served_.end()) {
            bytes = cached->second;
        } else if (auto data = decompress_file(*file)) {
            // The GBytes points into the string's buffer without copying it. The string is moved
            // to the heap before data() is taken, because a short string keeps its characters
            // inside the object; it is deleted with the last reference.
            std::string* owned = new std::string(std::move(data).value());
            bytes = g_bytes_new_with_free_func(
                owned->data(), owned->size(),
                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
            // The map keeps the first reference, so bytes is only borrowed below and must not be
            // unreferenced there.
            served_.emplace(std::string(file->path), bytes);
        } else {
            // Nothing is cached on failure: this request ends in the error below, and the next one
            // tries to decompress again.
            log::error(kLogTarget, data.error().text);
        }
    }
    if (!bytes) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The front end is missing");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream holds its own reference to the bytes.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const std::string mime(file->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // The response takes ownership of the headers, which is why only the response and the stream
    // are released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace wf::platform::shell
