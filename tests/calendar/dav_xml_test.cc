// The multistatus readers, the principal and home-set references, and the domain helpers.
#include <gtest/gtest.h>

#include "calendar/dav_xml.h"
#include "calendar/discovery.h"

namespace wf::calendar {
namespace {

TEST(DavXml, CalendarCollections) {
    const char* xml = R"(<?xml version="1.0"?>
<D:multistatus xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:A="http://apple.com/ns/ical/">
 <D:response><D:href>/dav/</D:href>
  <D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
 <D:response><D:href>/dav/work/</D:href>
  <D:propstat><D:prop><D:displayname>ignored</D:displayname></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
  <D:propstat><D:prop><D:resourcetype><D:collection/><C:calendar/></D:resourcetype>
   <D:displayname>Work &amp; more</D:displayname><A:calendar-color>#FF8800FF</A:calendar-color>
   <D:current-user-privilege-set><D:privilege><D:read/></D:privilege><D:privilege><D:write/></D:privilege></D:current-user-privilege-set>
  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
 <x:response xmlns:x="DAV:"><x:href>/dav/home/</x:href>
  <x:propstat><x:prop><x:resourcetype><C:calendar/></x:resourcetype>
   <x:current-user-privilege-set><x:privilege><x:read/></x:privilege></x:current-user-privilege-set>
   <A:calendar-color>#11223380</A:calendar-color></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response>
</D:multistatus>)";
    auto list = read_calendar_collections(xml);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].href, "/dav/work/");
    EXPECT_EQ((*list)[0].name, "Work & more");
    EXPECT_EQ((*list)[0].color, "#FF8800");
    EXPECT_TRUE((*list)[0].writable);
    EXPECT_EQ((*list)[1].name, "Calendar");
    EXPECT_EQ((*list)[1].color, "#11223380");
    EXPECT_FALSE((*list)[1].writable);
}

TEST(DavXml, ReportResourcesAndRefusals) {
    const char* xml = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
<d:response><d:href>/cal/a.ics</d:href><d:propstat><d:prop><d:getetag>"abc"</d:getetag>
<c:calendar-data>BEGIN:VCALENDAR&#13;
END:VCALENDAR</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
<d:response><d:href>/cal/b.ics</d:href><d:propstat><d:prop><d:getetag>W/"w"</d:getetag></d:prop></d:propstat></d:response>
</d:multistatus>)";
    auto list = read_event_report(xml);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].href, "/cal/a.ics");
    EXPECT_EQ((*list)[0].etag, "abc");
    EXPECT_EQ((*list)[0].data, "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
    EXPECT_EQ(strip_etag_quotes("W/\"w\""), "W/\"w");

    const std::string refused[] = {
        "<!DOCTYPE m [<!ENTITY x \"y\">]><m/>",
        "<multistatus><response>",
        "",
    };
    for (const auto& r : refused) {
        auto e = read_event_report(r);
        ASSERT_FALSE(e) << r;
        const auto* parse = std::get_if<CalendarError::Parse>(&e.error().value);
        ASSERT_NE(parse, nullptr) << e.error().display();
        EXPECT_EQ(parse->message.rfind("XML parse error: ", 0), 0u) << parse->message;
        EXPECT_FALSE(read_calendar_collections(r));
    }
}

TEST(DavXml, PrincipalAndHomeSet) {
    EXPECT_EQ(
        principal_href_from_xml("<m xmlns='DAV:'><current-user-principal/><current-user-principal>"
                                "<href>/p/alice/</href></current-user-principal></m>"),
        "/p/alice/");
    EXPECT_EQ(home_set_href_from_xml("<m><a:calendar-home-set xmlns:a='urn:x'><a:href>"
                                     "https://h/c/</a:href></a:calendar-home-set></m>"),
              "https://h/c/");
    EXPECT_FALSE(
        principal_href_from_xml("<m><current-user-principal><x><href>/deep</href></x>"
                                "</current-user-principal></m>"));
    EXPECT_FALSE(principal_href_from_xml(
        "<m><current-user-principal><href/></current-user-principal>"
        "<current-user-principal><href>/2</href></current-user-principal></m>"));
    EXPECT_FALSE(principal_href_from_xml("not xml"));
}

TEST(DavXml, DeepNestingDoesNotExhaustTheStack) {
    std::string xml;
    for (int i = 0; i < 200000; ++i) xml += "<a>";
    for (int i = 0; i < 200000; ++i) xml += "</a>";
    EXPECT_FALSE(principal_href_from_xml(xml));
    auto list = read_calendar_collections(xml);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST(Domains, LabelsAndRegistrableDomains) {
    EXPECT_EQ(parent_domain("a.b.c.d"), "b.c.d");
    EXPECT_FALSE(parent_domain("c.d"));
    EXPECT_EQ(parent_domain("a..b"), ".b");
    EXPECT_EQ(domain_without_first_label("m.b.c.d"), "b.c.d");
    EXPECT_EQ(domain_without_first_label("b."), "b.");

    EXPECT_EQ(registrable_domain("mail.example.co.uk"), "example.co.uk");
    EXPECT_EQ(registrable_domain("example.co.uk"), "example.co.uk");
    EXPECT_FALSE(registrable_domain("co.uk"));
    EXPECT_EQ(registrable_domain("Mail.Example.COM"), "example.com");
}

}  // namespace
}  // namespace wf::calendar
