// Service definition of the management web service. soapcpp2 reads this file
// at build time and generates the serialisers, the dispatcher and the WSDL;
// nothing it generates is kept in the source tree.
//
// Identifier encoding: in gSOAP names "_USCORE" stands for "_" in XML and a
// trailing underscore is dropped ("return_" is the element "return").
// The operations are listed in the order the dispatcher tries them.

//gsoap ns1 service name:      Brakewell
//gsoap ns1 service style:     rpc
//gsoap ns1 service encoding:  encoded
//gsoap ns1 service namespace: http://brakewell.local/Brakewell
//gsoap ns1 service location:  http://localhost/Brakewell.cgi
//gsoap ns1 schema namespace:  http://brakewell.local/Brakewell
//gsoap ns2 schema namespace:  http://brakewell.local/Brakewell/schema

typedef char *xsd__string;
typedef int xsd__int;
typedef unsigned int xsd__unsignedInt;
enum xsd__boolean { false_, true_ };

struct xsd__base64Binary {
  unsigned char *__ptr;
  int __size;
};

// SOAP-encoded array of xsd:string whose items are named "item". It lives in
// the service namespace: soapcpp2 writes encoded arrays into that schema of
// the WSDL, and a type in the other namespace would leave the WSDL dangling.
struct ns1__ArrayOfString {
  xsd__string *__ptritem;
  int __size;
};

// Declared by the schema for clients; no operation uses it.
struct ns2__boolean_USCOREtrue_USCOREtype {
  enum xsd__boolean validate;
};

// Site configuration editing.
int ns1__get_USCOREsite_USCORElist(xsd__string &return_);
int ns1__get_USCORExpath(xsd__string site, xsd__string xpath, struct xsd__base64Binary &return_);
int ns1__set_USCORExpath(xsd__string site, xsd__string xpath, struct xsd__base64Binary xml, xsd__string &return_);
int ns1__add_USCORExpath(xsd__string site, xsd__string xpath, struct xsd__base64Binary xml, xsd__string &return_);
int ns1__remove_USCORExpath(xsd__string site, xsd__string xpath, xsd__string &return_);
int ns1__start_USCOREsession(xsd__string site, xsd__string &return_);
int ns1__discard_USCOREsession(xsd__string site, xsd__string &return_);
int ns1__site_USCOREwas_USCOREchanged(xsd__string site, enum xsd__boolean &return_);
int ns1__commit(struct ns1__ArrayOfString *sites, xsd__string &return_);
int ns1__commit_USCOREbare_USCOREall(xsd__string &return_);
int ns1__rollback(xsd__string site, enum xsd__boolean &return_);
int ns1__get_USCOREoperation_USCOREmode(xsd__string site, xsd__string &return_);
int ns1__add_USCORErequest_USCORErule(xsd__string site, struct xsd__base64Binary xml, xsd__int &return_);
int ns1__add_USCOREresponse_USCORErule(xsd__string site, struct xsd__base64Binary xml, xsd__int &return_);
int ns1__add_USCOREserver_USCOREmask_USCOREaction(xsd__string site, struct xsd__base64Binary xml, xsd__int &return_);
int ns1__add_USCOREupload_USCORErule(xsd__string site, struct xsd__base64Binary xml, xsd__int &return_);

// Update settings.
struct ns1__get_USCOREupdate_USCOREconfigurationResponse {
  xsd__string email;
  xsd__string cred_USCOREhash;
  enum xsd__boolean check_USCOREfor_USCOREupdates;
  enum xsd__boolean update_USCOREin_USCOREbackground;
};
int ns1__get_USCOREupdate_USCOREconfiguration(struct ns1__get_USCOREupdate_USCOREconfigurationResponse &out);
int ns1__set_USCOREupdate_USCOREconfiguration(xsd__string email, xsd__string cred_USCOREhash,
    enum xsd__boolean check_USCOREfor_USCOREupdates, enum xsd__boolean update_USCOREin_USCOREbackground,
    enum xsd__boolean &return_);

// Attack reports.
int ns1__get_USCOREdb_USCORElist(struct ns1__ArrayOfString *&return_);
int ns1__get_USCOREattack_USCOREevents(xsd__unsignedInt start_USCOREdate, xsd__unsignedInt num_USCOREattacks,
    xsd__string reference_USCOREid, xsd__string &return_);
int ns1__get_USCOREattack_USCOREevent(xsd__string db_USCOREname, xsd__string reference_USCOREid, xsd__string &return_);
int ns1__get_USCOREattack_USCOREcount_USCOREper_USCOREsite(xsd__string db_USCOREname, xsd__unsignedInt start_USCOREdate,
    xsd__unsignedInt end_USCOREdate, enum xsd__boolean use_USCOREtz, struct ns1__ArrayOfString *site_USCOREids,
    xsd__string category, struct ns1__ArrayOfString *client_USCOREips, xsd__string &return_);
int ns1__get_USCOREattack_USCOREcount_USCOREper_USCOREcategory(xsd__string db_USCOREname, xsd__unsignedInt start_USCOREdate,
    xsd__unsignedInt end_USCOREdate, enum xsd__boolean use_USCOREtz, struct ns1__ArrayOfString *site_USCOREids,
    xsd__string category, struct ns1__ArrayOfString *client_USCOREips, xsd__string &return_);
int ns1__get_USCOREattack_USCOREcount_USCOREper_USCOREip(xsd__string db_USCOREname, xsd__unsignedInt start_USCOREdate,
    xsd__unsignedInt end_USCOREdate, enum xsd__boolean use_USCOREtz, struct ns1__ArrayOfString *site_USCOREids,
    xsd__string category, struct ns1__ArrayOfString *client_USCOREips, xsd__string &return_);
int ns1__get_USCORErecent_USCOREattacks(xsd__string db_USCOREname, xsd__unsignedInt start_USCOREdate,
    xsd__unsignedInt end_USCOREdate, enum xsd__boolean use_USCOREtz, xsd__string site_USCOREid,
    xsd__unsignedInt num_USCOREattacks, xsd__string &return_);
int ns1__search_USCOREattacks(xsd__string db_USCOREname, xsd__unsignedInt start_USCOREdate,
    xsd__unsignedInt end_USCOREdate, enum xsd__boolean use_USCOREtz, struct ns1__ArrayOfString *site_USCOREids,
    xsd__string category, struct ns1__ArrayOfString *client_USCOREips, xsd__unsignedInt offset,
    xsd__unsignedInt num_USCOREattacks, xsd__string &return_);

// Status and logs.
struct ns1__get_USCOREstatusResponse {
  xsd__string bw_USCOREversion;
  xsd__string web_USCOREserver_USCOREtype;
  xsd__string web_USCOREserver_USCOREversion;
  xsd__string dsp_USCOREdescription;
  enum xsd__boolean bw_USCOREengine_USCOREon;
  xsd__string dsp_USCOREmode;
  xsd__string os;
  enum xsd__boolean installation_USCOREfailure;
};
int ns1__get_USCOREstatus(struct ns1__get_USCOREstatusResponse &out);
int ns1__get_USCOREinstallation_USCORElog(struct xsd__base64Binary &return_);
int ns1__get_USCOREaudit_USCORElog(struct xsd__base64Binary &return_);

// Default security profile.
struct ns1__get_USCOREdspResponse {
  struct xsd__base64Binary site;
  struct xsd__base64Binary categories_USCOREstatus;
  struct xsd__base64Binary subcategories_USCOREstatus;
  struct xsd__base64Binary ud_USCORErules;
};
int ns1__get_USCOREdsp(struct ns1__get_USCOREdspResponse &out);
int ns1__put_USCOREdsp(struct xsd__base64Binary site, struct xsd__base64Binary categories_USCOREstatus,
    struct xsd__base64Binary subcategories_USCOREstatus, struct xsd__base64Binary ud_USCORErules,
    struct ns1__put_USCOREdspResponse { } *out);

// Best-practice rule set.
struct ns1__get_USCOREbest_USCOREpractice_USCOREinfoResponse {
  enum xsd__boolean error_USCOREcv;
  struct xsd__base64Binary current_USCOREversion;
  enum xsd__boolean error_USCOREav;
  struct xsd__base64Binary available_USCOREversion;
  enum xsd__boolean error_USCOREas;
  struct xsd__base64Binary available_USCOREsummary;
  enum xsd__boolean error_USCOREm;
  struct xsd__base64Binary more_USCOREinfo;
  xsd__int accr;
  enum xsd__boolean invalid_USCOREcv;
  enum xsd__boolean invalid_USCOREav;
};
int ns1__get_USCOREbest_USCOREpractice_USCOREinfo(enum xsd__boolean need_USCOREsummary,
    struct ns1__get_USCOREbest_USCOREpractice_USCOREinfoResponse &out);
struct ns1__update_USCOREbest_USCOREpractice_USCORErulesResponse {
  enum xsd__boolean error;
  xsd__string version;
};
int ns1__update_USCOREbest_USCOREpractice_USCORErules(struct ns1__update_USCOREbest_USCOREpractice_USCORErulesResponse &out);
struct ns1__is_USCOREbest_USCOREpractice_USCORErules_USCOREuptodateResponse {
  enum xsd__boolean uptodate;
  struct xsd__base64Binary log;
};
int ns1__is_USCOREbest_USCOREpractice_USCORErules_USCOREuptodate(
    struct ns1__is_USCOREbest_USCOREpractice_USCORErules_USCOREuptodateResponse &out);
struct ns1__push_USCOREbest_USCOREpractice_USCORErulesResponse {
  xsd__string version;
  enum xsd__boolean updated;
};
int ns1__push_USCOREbest_USCOREpractice_USCORErules(xsd__string version, struct xsd__base64Binary tgz,
    enum xsd__boolean allow_USCOREdowngrade, enum xsd__boolean allow_USCOREreplace,
    struct ns1__push_USCOREbest_USCOREpractice_USCORErulesResponse &out);
struct ns1__get_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfigurationResponse {
  enum xsd__boolean use_USCOREvelmont_USCOREbest_USCOREpractice_USCORErules;
  xsd__string custom_USCOREbest_USCOREpractice_USCORErules_USCOREuri;
  enum xsd__boolean autoupdate;
  xsd__unsignedInt period;
};
int ns1__get_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfiguration(
    struct ns1__get_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfigurationResponse &out);
int ns1__set_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfiguration(
    enum xsd__boolean use_USCOREvelmont_USCOREbest_USCOREpractice_USCORErules,
    xsd__string custom_USCOREbest_USCOREpractice_USCORErules_USCOREuri, enum xsd__boolean autoupdate,
    xsd__unsignedInt period,
    struct ns1__set_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfigurationResponse { } *out);
