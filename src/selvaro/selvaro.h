/* Selvaro: finds the database server of this machine and reads and writes its
 * connection parameters, for a host program that loads libselvaro.so.
 *
 * Every function answers an integer result code; GetErrorMsg turns a code into
 * its text (UTF-8). The codes:
 *   0  success                       5  a parameter read failed
 *   2  no server or folder known     6  a parameter write failed
 *   10 the service manager cannot be examined on this machine
 *
 * Buffers: every char* parameter named "buffer" below must point to at least
 * SELVARO_BUFFER_SIZE (10,000) bytes owned by the caller. The library never
 * writes more than that, terminating NUL included. A result that would not fit
 * is not copied: a parameter read then answers 5 with an empty string, and
 * GetServerPath gives an empty string.
 *
 * Parameter and service names are compared in lower case (A-Z only). The
 * library takes no lock: call it from one thread at a time.
 *
 * Environment, read when the library is loaded:
 *   SELVARO_REGISTRY_ROOT  folder of the parameter registry
 *                          (default /etc/selvaro/registry)
 *   SELVARO_UNIT_ROOT      the one folder searched for the server's systemd
 *                          units instead of the system's unit folders
 */
#ifndef SELVARO_H
#define SELVARO_H

#ifdef __cplusplus
extern "C" {
#endif

#define SELVARO_BUFFER_SIZE 10000

int ReadSrvParam(const char* name, char* buffer);
int WriteSrvParam(const char* name, const char* value);
int ReadServiceParam(const char* service, const char* name, char* buffer);
int WriteServiceParam(const char* service, const char* name, const char* value);

/* Looks for the units qvdbsrv.service, then qorvsrv.service: 0 found, 2 not. */
int ScanServer(void);
/* 0 no server known, 1 qorvsrv, 2 qvdbsrv (or 10). */
int GetServerType(void);
int GetServerPath(char* buffer);
int SetServerPath(const char* folder);
/* Cuts the path twice at its last "/", in place. */
int RemoveLastDir(char* buffer);

/* 1: parameters live in qorvsrv.xml in the server's folder; 0: in the registry. */
int IsXMLConfig(void);
int ForceXML(void);
int ForceReg(void);
/* Lets the server type decide the storage again. */
int ForceScan(void);

/* Always 0 on this platform. */
int IsWin9x(void);
int ScanWin9x(void);

int GetErrorMsg(int code, char* buffer);

#ifdef __cplusplus
}
#endif

#endif
