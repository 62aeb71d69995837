#include "model/email.h"

#include <array>

namespace wf {

namespace {
constexpr std::array<std::string_view, 4> kCategoryWords = {"personal", "newsletter", "marketing",
                                                            "transactional"};
}  // namespace

bool is_inline_image(const Attachment& a) {
    return is_inline_image(a.content_id, a.mime_type);
}

bool is_inline_image(const std::optional<std::string>& content_id, std::string_view mime_type) {
    return content_id.has_value() && mime_type.starts_with("image/");
}

bool has_real_attachment(const std::vector<Attachment>& attachments) {
    for (const Attachment& a : attachments)
        if (!is_inline_image(a)) return true;
    return false;
}

bool announces_attachments(const Email& e) {
    return e.bodystructure == kAnnouncedAttachments;
}

bool shows_attachments(const Email& e) {
    return has_real_attachment(e.attachments) || announces_attachments(e);
}

std::string_view email_category_sql_text(EmailCategory c) {
    return kCategoryWords[static_cast<std::size_t>(c)];
}

const std::vector<std::string>& shield_category_words() {
    static const std::vector<std::string> kShield{
        std::string(email_category_sql_text(EmailCategory::Newsletter)),
        std::string(email_category_sql_text(EmailCategory::Marketing))};
    return kShield;
}

std::optional<EmailCategory> parse_email_category_word(std::string_view text) {
    for (std::size_t i = 0; i < kCategoryWords.size(); ++i)
        if (kCategoryWords[i] == text) return static_cast<EmailCategory>(i);
    return std::nullopt;
}

}  // namespace wf
