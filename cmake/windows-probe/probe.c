/* Prints the linked libcurl's version, TLS back end and protocols, parses a
 * small XML document with expat, and exits 0 when both worked. */
#include <curl/curl.h>
#include <expat.h>
#include <stdio.h>
#include <string.h>

/* Counted at file scope because the handler is given no user data of its own. */
static int elements;

static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    (void)data;
    (void)name;
    (void)attributes;
    ++elements;
}

int main(void) {
    /* Exit code 1 means libcurl could not start; a failed check further down gives 2. */
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    printf("libcurl %s %s\nprotocols:", info->version, info->ssl_version ? info->ssl_version : "(no TLS)");
    /* The protocol list ends with a null pointer, not with a count. */
    for (const char* const* p = info->protocols; *p; ++p) printf(" %s", *p);
    printf("\n%s\n", curl_easy_strerror(CURLE_COULDNT_CONNECT));

    const char doc[] = "<a><b/><c/></a>";
    XML_Parser parser = XML_ParserCreate(NULL);
    XML_SetStartElementHandler(parser, on_start);
    /* The final 1 marks the last piece of input, so an element left open would count as a parse
       error. */
    int parsed = XML_Parse(parser, doc, (int)strlen(doc), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    printf("expat %s: %d elements\n", XML_ExpatVersion(), elements);

    CURL* easy = curl_easy_init();
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    /* Three start tags are expected, from a, b and c. A TLS back end other than Schannel fails the
       probe even when all else worked. */
    return parsed && elements == 3 && easy && info->ssl_version && strstr(info->ssl_version, "Schannel") ? 0 : 2;
}
