#pragma once

// The fake cloud document services: the sign-in (consent page and token exchange) and the
// documents (file service, document service, web pages), over one shared state. Errors are
// written in the services' own shape: {"error": {"code", "message", "status", "errors"}}.

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmor::sandbox {

class FakeService;

// The desktop client the fake sign-in knows and the one scope it grants.
inline constexpr const char *kCloudClientId = "kelmor-sandbox.apps.googleusercontent.com";
inline constexpr const char *kCloudScope = "https://www.googleapis.com/auth/drive.file";

class CloudFake {
public:
    struct Account {
        std::string permissionId;
        std::string emailAddress;
        std::string displayName;
    };

    // One document as the service keeps it. The text is UTF-16, as the service counts.
    struct Document {
        std::string id;
        std::string name;
        std::string mimeType;
        std::map<std::string, std::string> appProperties;
        std::string owner; // permissionId
        bool shared = false;
        bool trashed = false;
        std::optional<std::string> driveId;
        std::u16string text;
        int revision = 1;
        int tabs = 1;
        bool nestedTab = false;
        int unreadableReads = 0; // reads answered FAILED_PRECONDITION before it can be read
        std::vector<std::string> links; // url of every linked range, in order
    };

    // A new state with the accounts of fixtures/cloud/accounts.json.
    CloudFake();
    // The state the standard services share (the sandbox program's).
    static std::shared_ptr<CloudFake> standard();

    // Installs the routes on the two services (either may be null).
    void installDocs(FakeService &service);
    void installOauth(FakeService &service);

    const std::vector<Account> &accounts() const { return m_accounts; }
    // A token of that account, as the sign-in would hand out.
    std::string tokenFor(std::size_t account);

    // The consent page signs in this account (default 0, the demo student's).
    void setConsentAccount(std::size_t account);
    // The next token answers carry this status (with an error body) or this scope.
    void setTokenStatus(int status);
    void setTokenScope(std::string scope);

    // The next request of the documents fake whose path, or "METHOD path", starts with
    // `path` gets this answer instead (one use each, in the order planned).
    void answerNext(std::string path, int status, std::string body, std::string location = {});
    // A creation is stored and then answered 500, or stored and never answered.
    void setCreation(int status); // 0 answers normally
    void setCreationHeld(bool held);
    // New documents can not be read for `reads` reads.
    void setNewDocumentUnreadable(int reads);
    // The next batch update finds the document edited after the client's read.
    void editBeforeNextWrite();
    // Searches answer incompletely, or with a next page.
    void setSearchIncomplete(bool on);
    void setSearchNextPage(bool on);

    // The documents, under the lock; changes apply at once.
    std::optional<Document> document(const std::string &id) const;
    void change(const std::string &id, const std::function<void(Document &)> &edit);
    std::string addDocument(Document document);
    std::vector<Document> documents() const;

    // UTF-8 ↔ UTF-16 for the texts.
    static std::u16string utf16(const std::string &utf8);
    static std::string utf8(const std::u16string &utf16);

private:
    struct Grant {
        std::string challenge;
        std::string redirect;
        std::size_t account = 0;
    };
    struct Planned {
        std::string path;
        int status;
        std::string body;
        std::string location;
    };

    std::optional<std::size_t> accountOf(const httplib::Request &request);
    void consent(const httplib::Request &request, httplib::Response &response);
    void token(const httplib::Request &request, httplib::Response &response);
    bool authorized(const httplib::Request &request, httplib::Response &response, std::size_t *account);

    mutable std::mutex m_mutex;
    std::vector<Account> m_accounts;
    std::map<std::string, std::size_t> m_tokens;
    std::map<std::string, Grant> m_codes;
    std::map<std::string, Document> m_documents;
    std::vector<Planned> m_planned;
    std::size_t m_consentAccount = 0;
    int m_tokenStatus = 200;
    std::optional<std::string> m_tokenScope;
    int m_creationStatus = 0;
    bool m_creationHeld = false;
    int m_unreadable = 0;
    bool m_editBeforeWrite = false;
    bool m_searchIncomplete = false;
    bool m_searchNextPage = false;
    FakeService *m_docs = nullptr;
};

// {"error": {"code": status, "message": message, "status": state, "errors": [reasons…]}}.
std::string cloudError(int status, const std::string &message, const std::string &state,
                       const std::vector<std::string> &reasons = {});

} // namespace kelmor::sandbox
