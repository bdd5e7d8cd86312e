/* SPDX-License-Identifier: Apache-2.0 */

/*
 * An example login client: authenticates a user, asks whether two commands
 * may run, and accounts for the session, with io-vector messages or, with
 * --session, with session packets. Read it from main() upwards.
 */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "aaa/aaautil.h"
#include "methods.h"
#include "platform/cerr.h"
#include "prompt.h"
#include "transport.h"

typedef struct client {
    int fd;
    uint32_t session; /* 1: session packets instead of io-vectors */
    aaa_usercred_t cred;
    union { /* output of a compose routine: a header record or a session packet */
        aaa_req_hdr_t header;
        aaa_sess_request_t packet;
    } record;
    iov_t *iov; /* its other output in the classic form; the client frees it */
    uint32_t count;
    char buffer[16384]; /* room for the packed list */
} client_t;

/* Sends the composed request. In the session form the packet holds the list's
 * address; in the classic form the packed list is the last element. */
static int send_request(client_t *c, const char *what, cerrno composed) {
    if (composed != AAA_OK) {
        printf("%s: not composed: %s\n", what, cerr_strerror(composed));
        return 0;
    }
    printf("%s, %s form\n", what, c->session ? "session" : "classic");
    int failed;
    if (c->session) {
        transport_print_list("sent:", (avlist *)(uintptr_t)c->record.packet.hdr.list);
        failed = transport_send_packet(c->fd, &c->record.packet, sizeof c->record.packet);
    } else {
        const iov_t *packed = &c->iov[c->count - 1];
        avlist *copy = NULL; /* the library has freed the list: unpack the packed one to print it */
        if (aaa_avpair_create_list(NULL, &copy) == AAA_OK &&
            aaa_avpair_unpack_msg_checked(copy, packed->base, packed->len) == AAA_OK) {
            transport_print_list("sent:", copy);
        }
        aaa_avpair_free_list(copy);
        failed = transport_send(c->fd, c->iov, c->count);
        free(c->iov);
        c->iov = NULL;
    }
    explicit_bzero(c->buffer, sizeof c->buffer); /* the packed list may hold a password */
    if (failed) {
        perror("send");
    }
    return !failed;
}

/* Receives the reply to a request of the given type. 1, and its list (or null
 * when it has none) for the caller to free; 0 when there is no usable reply. */
static int receive_reply(client_t *c, uint32_t type, avlist **list) {
    static transport_msg_t msg;
    *list = NULL;
    if (transport_receive(c->fd, &msg) <= 0) {
        printf("  the server closed the connection without a reply\n");
        return 0;
    }
    enum transport_kind kind = transport_kind(&msg);
    uint32_t status = 0;
    size_t header = 20; /* a reply to accounting has only the transport's fields */
    if (kind == TRANSPORT_SESSION) {
        const aaa_sess_response_t *packet = (const aaa_sess_response_t *)msg.u.bytes;
        header = transport_response_size(type);
        status = msg.len >= header ? packet->u.word[1] : AAA_ERR_INVALID_MSG_SIZE;
    } else if (kind == TRANSPORT_CLASSIC && msg.len >= 24) {
        memcpy(&status, msg.u.bytes + 20, sizeof status);
        status = ntohl(status);
        header = 24;
    }
    if (kind == TRANSPORT_GARBAGE || status != AAA_OK) {
        printf("  the server could not process the request: %s\n",
               cerr_strerror(kind == TRANSPORT_GARBAGE ? AAA_ERR_UNEXPECTED_REPLY : status));
        return 0;
    }
    cerrno rc = AAA_OK;
    if (msg.len > header) {
        *list = transport_unpack(&msg, header, &rc);
    }
    if (rc != AAA_OK) {
        printf("  unusable reply: %s\n", cerr_strerror(rc));
        return 0;
    }
    return 1;
}

/* Receives a reply that carries a status, and prints it. */
static uint32_t receive_status(client_t *c, uint32_t type) {
    avlist *reply = NULL;
    if (!receive_reply(c, type, &reply) || reply == NULL) {
        return AAA_STAT_ERROR;
    }
    char message[256] = "";
    uint32_t len = 0;
    uint32_t status = transport_number(reply, AAA_STATUS_ATTR);
    transport_print_list("received:", reply);
    aaa_util_avlist_value_copy(reply, AAA_REPLYMSG_ATTR, 0, message, sizeof message - 1, &len);
    printf("  => %s, privilege %u, message \"%s\"\n\n", aaa_print_status(status),
           transport_number(reply, AAA_PRIV_LVL_ATTR), message);
    aaa_avpair_free_list(reply);
    return status;
}

static uint32_t authenticate(client_t *c) {
    cerrno rc = aaa_util_msg_authen_compose(&c->record, AAA_AO_ASCII_LOGIN, AAA_SVC_LOGIN, "default", 0,
                                            &c->cred, NULL, NULL, &c->iov, &c->count, c->buffer,
                                            sizeof c->buffer, NULL, c->session);
    return send_request(c, "authentication", rc) ? receive_status(c, AAA_REQ_AUTHEN) : AAA_STAT_ERROR;
}

static uint32_t authorize(client_t *c, const char *command) {
    char text[256]; /* a writable copy: the library masks passwords in it */
    snprintf(text, sizeof text, "%s", command);
    aaa_svc_attrs_t attrs = {.cmd = text};
    cerrno rc = aaa_util_msg_author_compose(&c->record, AAA_AO_ASCII_LOGIN, AAA_SVC_CMD, "default", 0,
                                            &c->cred, &attrs, &c->iov, &c->count, c->buffer, sizeof c->buffer,
                                            NULL, c->session);
    return send_request(c, "command authorization", rc) ? receive_status(c, AAA_REQ_AUTHOR) : AAA_STAT_ERROR;
}

static int receive_accounted(client_t *c, uint32_t type) {
    avlist *list = NULL;
    int done = receive_reply(c, type, &list);
    aaa_avpair_free_list(list);
    printf("  => %s\n\n", done ? "recorded" : "not recorded");
    return done;
}

static int account(client_t *c, uint32_t option, uint32_t session_id) {
    aaa_svc_attrs_t attrs = {0};
    cerrno rc = aaa_util_msg_acct_compose(&c->record, option, AAA_SVC_EXEC, "default", 0, &c->cred, &attrs,
                                          session_id, &c->iov, &c->count, c->buffer, sizeof c->buffer, NULL,
                                          c->session);
    return send_request(c, option == AAA_ACCT_START_OPT ? "accounting start" : "accounting stop", rc) &&
           receive_accounted(c, AAA_REQ_ACCT);
}

/* An update sends a list of the caller, which may only be freed afterwards. */
static int account_update(client_t *c, uint32_t session_id) {
    unsigned char block[64] = {0};
    avlist *list = NULL;
    cerrno rc = aaa_avpair_create_list("Accounting Update", &list);
    if (rc == AAA_OK) {
        rc = aaa_util_avlist_username_add(c->cred.username, (int32_t)strlen(c->cred.username) + 1, list);
    }
    if (rc == AAA_OK) {
        rc = aaa_util_msg_acct_update_compose(&c->record, &session_id, block, list, &c->iov, &c->count,
                                              c->buffer, sizeof c->buffer, c->session);
    }
    int sent = send_request(c, "accounting update", rc);
    if (!c->session || rc != AAA_OK) { /* the receiver of a session packet owns the list */
        aaa_avpair_free_list(list);
    }
    return sent && receive_accounted(c, AAA_REQ_ACCT_UPDATE);
}

int main(int argc, char **argv) {
    static client_t c;
    static char password[128];
    c.session = argc == 4 && strcmp(argv[3], "--session") == 0;
    if (argc != 3 + (int)c.session || !prompt_password(password, sizeof password)) {
        fprintf(stderr, "usage: %s SOCKET USER [--session]   (password at the prompt or on standard input)\n",
                argv[0]);
        return 2;
    }
    c.fd = transport_connect(argv[1]);
    if (c.fd < 0) {
        perror(argv[1]);
        return 2;
    }
    c.cred = (aaa_usercred_t){.username = argv[2],
                              .password = password,
                              .ttyname = "vty0",
                              .remote_addr = "192.0.2.10",
                              .tty_mnemonic = "vty0",
                              .authen_method = AAA_METHOD_LOCAL};
    methods_print("authentication/login/default"); /* the list that the server uses, from the database */
    int accepted = authenticate(&c) == AAA_STAT_PASS;
    explicit_bzero(password, sizeof password);
    c.cred.password = NULL;
    if (accepted) {
        authorize(&c, "show running-config");
        authorize(&c, "copy ftp://backup:s3cret@192.0.2.7/config startup-config");
        account(&c, AAA_ACCT_START_OPT, 4711);
        account_update(&c, 4711);
        account(&c, AAA_ACCT_STOP_OPT, 4711);
    }
    close(c.fd);
    return accepted ? 0 : 1;
}
