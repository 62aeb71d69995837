// The Google People source (private to this folder): the photos of the contacts of the user's
// Google accounts, loaded once per run into the state's photo map.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/avatars/state.h"
#include "json/value.h"
#include "net/http_client.h"

namespace wf::core::avatars::detail {

// The photo of the address from the map (loading the map first when it is not loaded); none
// when the address has none or the photo cannot be had.
std::optional<AvatarResult> resolve_google_people_avatar(AvatarState& state,
                                                         const std::string& email);

// Adds one person's addresses with the person's first non-default photo to the map.
void parse_people_photos(const json::Value& person, std::map<std::string, std::string>& map);

// What a picture answer gives: its media type ("image/png" when the header is missing or not
// plain ASCII), or none when it is not an image; the body as Base64.
std::optional<AvatarResult> picture_of(const net::HttpResponse& answer, const std::string& email,
                                       AvatarSource source);

std::string percent_encode(std::string_view value);

}  // namespace wf::core::avatars::detail
