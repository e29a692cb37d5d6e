// The toast document: escaping of outside text, the launch payload, the silent audio
// element and the logo's file URI.

#include "platform/toast_xml.h"

#include <gtest/gtest.h>

using kelmor::host::platform::ToastAudio;
using kelmor::host::platform::ToastContent;
using kelmor::host::platform::toastXml;

namespace {

// The members are the source, then silent, then loop, as the audio element expected in the second
// case shows.
const ToastAudio kSilent{"ms-winsoundevent:Notification.Default", true, false};

TEST(ToastXmlTest, BuildsTheDocumentFromTheContent)
{
    // The content is given in the order title, text, launch payload, short display, sound and logo
    // path. True for the fourth gives duration "short" and false gives "long"; an absent payload
    // or sound leaves its attribute or element out.
    struct Case {
        const char *what;
        ToastContent content;
        std::string xml;
    };
    const std::string plainVisual = "<visual><binding template=\"ToastGeneric\"><text>Иван</text>"
                                    "<text>Привет</text></binding></visual>";
    // The literal with control characters is split before "b" because \x1Fb would be read as a
    // single escape; its length of 4 covers a, two controls and b. In the logo's URI the
    // backslashes become slashes, the drive's colon stays, and other bytes are percent-encoded as
    // UTF-8, so "Я" becomes %D0%AF and the blank %20.
    const Case cases[] = {
        {"no payload, default sound", {"Иван", "Привет", std::nullopt, true, std::nullopt, ""},
         "<toast duration=\"short\">" + plainVisual + "</toast>"},
        {"payload and silence", {"Иван", "Привет", "chat:17", true, kSilent, ""},
         "<toast launch=\"chat:17\" duration=\"short\">" + plainVisual
             + "<audio src=\"ms-winsoundevent:Notification.Default\" silent=\"true\" loop=\"false\"/></toast>"},
        {"an empty payload is still a launch attribute", {"Иван", "Привет", "", false, std::nullopt, ""},
         "<toast launch=\"\" duration=\"long\">" + plainVisual + "</toast>"},
        {"markup in every text is escaped",
         {"<b>A & B</b>", "\"x\" 'y' </text><text>z", "chat:1\" evil=\"1", true, std::nullopt, ""},
         "<toast launch=\"chat:1&quot; evil=&quot;1\" duration=\"short\"><visual><binding template=\"ToastGeneric\">"
         "<text>&lt;b&gt;A &amp; B&lt;/b&gt;</text><text>&quot;x&quot; &apos;y&apos; &lt;/text&gt;&lt;text&gt;z</text>"
         "</binding></visual></toast>"},
        {"controls XML cannot carry are left out, line breaks and tabs stay",
         {std::string("a\x01\x1F" "b", 4), "line\none\r\n\tend\x0B", std::nullopt, true, std::nullopt, ""},
         "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>ab</text>"
         "<text>line\none\r\n\tend</text></binding></visual></toast>"},
        {"the logo as a file URI",
         {"Иван", "Привет", std::nullopt, true, std::nullopt, "C:\\Users\\Ян Ли\\AppData\\app_icon.png"},
         "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><image placement=\"appLogoOverride\" "
         "src=\"file:///C:/Users/%D0%AF%D0%BD%20%D0%9B%D0%B8/AppData/app_icon.png\"/><text>Иван</text>"
         "<text>Привет</text></binding></visual></toast>"},
        {"a looping, audible sound",
         {"t", "b", std::nullopt, true, ToastAudio{"ms-winsoundevent:Notification.Looping.Alarm", false, true}, ""},
         "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>t</text><text>b</text></binding>"
         "</visual><audio src=\"ms-winsoundevent:Notification.Looping.Alarm\" silent=\"false\" loop=\"true\"/></toast>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An exact comparison, so the order of attributes and the absence of white space between
        // elements are part of what is checked.
        EXPECT_EQ(toastXml(c.content), c.xml);
    }
}

} // namespace
